// The steps of one pass after the connect: registration with message 22,
// the message pump and the close. The installed-package list, the log
// upload, the install report and the server's message handlers fill the
// empty steps: no package is listed, no log item or report is pending, and
// every known message without its handler here is taken and dropped.
#include "enrol/sync_controller.h"

#include "enrol/agent_installed.h"
#include "enrol/function_trace.h"
#include "platform/log.h"

#include "ce/ce.h"

#include <algorithm>
#include <memory>

// Filled by the installed-package list's reader.
void CSyncConnectionController::LoadExecList() {}

// Filled by the log upload on its second connection.
void CSyncConnectionController::UploadLogQueue() {}

// Filled by the install report; 0: none is pending.
int CSyncConnectionController::SendInstallReport(BOOL) {
    return 0;
}

void CSyncConnectionController::FillDeviceInfo(DeviceInfoMsg& msg) {
    EnterCriticalSection(&m_csController);
    msg.m_snapshot.Collect(m_conn.m_transport.m_socket);
    // The package list fills the installed-package summary of the data
    // block; with no package listed it stays empty.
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
    case 23:
        return OnConfig(static_cast<DeviceConfigMsg&>(msg));
    case 33:
        return OnBinaryData(static_cast<BinaryDataMsg&>(msg));
    case 21:
    case 22:
    case 24:
    case 25:
    case 27:
    case 28:
    case 30:
    case 31:
    case 100:
        // Filled by each type's handler; the message is taken and dropped.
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
