// The steps of one pass after the connect: registration with message 22 and
// the close.
#include "enrol/install/sync_controller.h"

#include "enrol/startup/agent_installed.h"
#include "enrol/conversation/function_trace.h"
#include "platform/log.h"

#include "ce/ce.h"

#include <algorithm>
#include <memory>

void CSyncConnectionController::FillDeviceInfo(DeviceInfoMsg& msg) {
    EnterCriticalSection(&m_csController);
    msg.m_snapshot.Collect(m_conn.m_transport.m_socket);
    m_packages.GetInstalledSummary(msg.m_data);
    msg.m_snapshot.CollectCertificates();
    msg.m_hdr.bError = 0;
    msg.m_snapshot.m_strID = m_strDeviceID;
    LeaveCriticalSection(&m_csController);
}

BOOL CSyncConnectionController::SendDeviceInfo() {
    DeleteCachedSnapshot();
    DeviceInfoMsg msg;
    FillDeviceInfo(msg);
    msg.m_hdr.dwSeq = DWORD(++m_conn.m_nSeq);
    msg.m_hdr.bByte10 = 1;
    msg.m_hdr.dwFlags &= ~DWORD(3);
    return m_conn.SendMsg(msg) == 0;
}

void CSyncConnectionController::CloseConnection() {
    m_conn.m_transport.Close();
    m_conn.DetachSink();
}
