// The steps of one pass after the connect: registration with message 22,
// the message pump and the close. The upload of queued log items, the
// install report and the handlers of the server's messages come with their
// own parts; until then they do nothing.
#include "enrol/sync_controller.h"

#include "enrol/agent_installed.h"
#include "enrol/function_trace.h"
#include "enrol/loop_hooks.h"
#include "platform/log.h"

#include "ce/ce.h"

#include <algorithm>
#include <memory>

void CSyncConnectionController::LoadExecList() {}

void CSyncConnectionController::UploadLogQueue() {}

int CSyncConnectionController::SendInstallReport(BOOL) {
    return 0;
}

void CSyncConnectionController::FillDeviceInfo(DeviceInfoMsg& msg) {
    EnterCriticalSection(&m_csController);
    msg.m_snapshot.Collect(m_conn.m_transport.m_socket);
    // The installed-package summary for the data block comes with the
    // package list.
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

int CSyncConnectionController::ProcessMessage(DSMsg& msg) {
    switch (msg.Type()) {
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 27:
    case 28:
    case 30:
    case 31:
    case 33:
    case 100:
        // Their handlers are not built yet: the message is taken and dropped.
        return 0;
    case 255:
        return 0;
    default:
        LogError(u"SCC: Unrecognized message %d", msg.Type());
        return 1;
    }
}

int CSyncConnectionController::PumpMessages() {
    CFunctionTrace trace(u"CSyncConnectionController::PumpMessages", __LINE__);
    int result = 0;
    do {
        if (IsAgentInstalled()) {
            LogError(u"Agent was installed, starting to quit...");
            CloseConnection();
            ExitProcess(0);
        }
        DWORD timeout = m_dwPulse + std::max<DWORD>(m_dwPulse / 5, 10000);
        std::unique_ptr<DSMsg> msg(m_conn.ReceiveMsg(int(timeout / 1000)));
        result = msg ? ProcessMessage(*msg) : 2;
    } while (result == 0 || result == 305);
    LogDebug(u"Message loop is exiting (result 0x%08X).", result);
    return result;
}

void CSyncConnectionController::CloseConnection() {
    m_conn.m_transport.Close();
    m_conn.DetachSink();
}
