// The message pump: every message the server sends on the live connection is
// dispatched to its handler until the server falls silent.
#include "enrol/install/sync_controller.h"

#include "enrol/startup/agent_installed.h"
#include "enrol/conversation/function_trace.h"
#include "platform/log.h"

#include "ce/ce.h"

#include <algorithm>
#include <memory>

namespace {

constexpr WCHAR kMainFrameClass[] = u"BEXA:MAINFRAME:WINDOW";
constexpr UINT kUiRequestMessage = 1030;

} // namespace

void CloseHandleIfValid(HANDLE& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

int CSyncConnectionController::SendBack(DSMsg& msg) {
    msg.m_hdr.dwFlags =
        (msg.m_hdr.dwFlags & ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY)) | DS_FLAG_REPLY;
    return m_conn.SendMsg(msg) == 0 ? 0 : 2;
}

int CSyncConnectionController::OnDeviceInfoRequest(DeviceInfoMsg& msg) {
    FillDeviceInfo(msg);
    // The old ID after a conflict travels once, as DUPID.
    if (!m_strNext22.IsEmpty()) {
        msg.m_snapshot.m_strDUPID = m_strNext22;
        m_strNext22.Empty();
    }
    if (msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY) return m_conn.SendMsg(msg) == 0 ? 0 : 2;
    return SendBack(msg);
}

int CSyncConnectionController::OnUiRequest(UiRequestMsg& msg) {
    HWND window = FindWindow(kMainFrameClass, nullptr);
    if (!window) return 0;
    auto* copy = new UiRequestMsg();
    copy->Copy(msg);
    // The receiver owns the copy.
    if (!PostMessage(window, kUiRequestMessage, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    return 0;
}

int CSyncConnectionController::ProcessMessage(DSMsg& msg) {
    switch (msg.Type()) {
    case 21:
        return OnAck(static_cast<ResultMsg&>(msg));
    case 22:
        return OnDeviceInfoRequest(static_cast<DeviceInfoMsg&>(msg));
    case 23:
        return OnConfig(static_cast<DeviceConfigMsg&>(msg));
    case 24:
        return OnPackageList(static_cast<DataMsg&>(msg));
    case 27:
        return OnTextMessage(static_cast<DeviceMessageMsg&>(msg));
    case 28:
        return OnRunCommand(static_cast<NamedDataMsg&>(msg));
    case 30:
        return OnPackageInfo(static_cast<FileInfoMsg&>(msg));
    case 31:
        return OnDirList(static_cast<FileListMsg&>(msg));
    case 33:
        return OnBinaryData(static_cast<BinaryDataMsg&>(msg));
    case 100:
        return OnUiRequest(static_cast<UiRequestMsg&>(msg));
    case 25:
        return OnFileBlock(static_cast<FileBlockMsg&>(msg));
    case 255:
        return 0;
    default:
        LogError(u"SCC: Unrecognized message %d", msg.Type());
        return 1;
    }
}

int CSyncConnectionController::WaitMessage(int type, int timeoutSeconds, DSMsg** out) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = (GetTickCount() - start) / 1000;
        if (spent >= DWORD(timeoutSeconds)) return 2;
        std::unique_ptr<DSMsg> msg(m_conn.ReceiveMsg(int(DWORD(timeoutSeconds) - spent)));
        if (!msg) return 2;
        if (msg->Type() == type && out) {
            *out = msg.release();
            return 0;
        }
        int result = ProcessMessage(*msg);
        if (msg->Type() == type || result != 0) return result;
    }
}

int CSyncConnectionController::PumpMessages() {
    CFunctionTrace trace(u"CSyncConnectionController::PumpMessages", __LINE__);
    int result = 0;
    do {
        if (IsAgentInstalled()) {
            // The agent's files come from a package's "main.cmd": its install
            // ends, is logged and reported before the process does.
            if (InstallRunning()) {
                LogEvent(u"Agent was installed, waiting for the install to end.");
                WaitForInstallThreads();
            }
            LogError(u"Agent was installed, starting to quit...");
            CloseConnection();
            ExitProcess(0);
        }
        DWORD timeout = m_dwPulse + std::max<DWORD>(m_dwPulse / 5, 10000);
        std::unique_ptr<DSMsg> msg(m_conn.ReceiveMsg(int(timeout / 1000)));
        result = msg ? ProcessMessage(*msg) : 2;
    } while (result == 0 || result == 305);
    LogDebug(u"Message loop is exiting (result 0x%08X).", result);
    CloseTransfer();
    return result;
}
