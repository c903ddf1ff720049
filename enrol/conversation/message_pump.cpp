// The message pump: every message the server sends on the live connection is
// dispatched to its handler until the server falls silent.
#include "enrol/install/sync_controller.h"

#include "comm/snapshot/ds_message_table.h"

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
    return m_conn.SendMsg(msg) == 0 ? kPumpGoOn : kPumpNoConnection;
}

int CSyncConnectionController::OnDeviceInfoRequest(DeviceInfoMsg& msg) {
    FillDeviceInfo(msg);
    // The old ID after a conflict travels once, as DUPID.
    if (!m_strNext22.IsEmpty()) {
        msg.m_snapshot.m_strDUPID = m_strNext22;
        m_strNext22.Empty();
    }
    if (msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY)
        return m_conn.SendMsg(msg) == 0 ? kPumpGoOn : kPumpNoConnection;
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

namespace {

// The handler of each class of the message table; a class without one is
// a message the device does not take.
struct PumpHandlers {
    CSyncConnectionController& self;
    int operator()(ResultMsg& m) { return self.OnAck(m); }
    int operator()(DeviceInfoMsg& m) { return self.OnDeviceInfoRequest(m); }
    int operator()(DeviceConfigMsg& m) { return self.OnConfig(m); }
    int operator()(DataMsg& m) { return self.OnPackageList(m); }
    int operator()(FileBlockMsg& m) { return self.OnFileBlock(m); }
    int operator()(DeviceMessageMsg& m) { return self.OnTextMessage(m); }
    int operator()(NamedDataMsg& m) { return self.OnRunCommand(m); }
    int operator()(FileInfoMsg& m) { return self.OnPackageInfo(m); }
    int operator()(FileListMsg& m) { return self.OnDirList(m); }
    int operator()(BinaryDataMsg& m) { return self.OnBinaryData(m); }
    int operator()(UiRequestMsg& m) { return self.OnUiRequest(m); }
    // An exact match, so it wins over a handler of a base class.
    template <class Unhandled> int operator()(Unhandled& m) { return Unrecognized(m); }
    static int Unrecognized(DSMsg& m) {
        LogError(u"SCC: Unrecognized message %d", m.Type());
        return 1;
    }
};

} // namespace

int CSyncConnectionController::ProcessMessage(DSMsg& msg) {
    if (msg.Type() == 255) return kPumpGoOn;
    PumpHandlers handlers{*this};
    int result = 1;
    if (!DispatchDSMessage(msg, [&](auto& typed) { result = handlers(typed); }))
        return PumpHandlers::Unrecognized(msg);
    return result;
}

int CSyncConnectionController::WaitMessage(int type, int timeoutSeconds, DSMsg** out) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = (GetTickCount() - start) / 1000;
        if (spent >= DWORD(timeoutSeconds)) return kPumpNoConnection;
        std::unique_ptr<DSMsg> msg(m_conn.ReceiveMsg(int(DWORD(timeoutSeconds) - spent)));
        if (!msg) return kPumpNoConnection;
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
        result = msg ? ProcessMessage(*msg) : kPumpNoConnection;
    } while (result == kPumpGoOn || result == kPumpAckGoOn);
    LogDebug(u"Message loop is exiting (result 0x%08X).", result);
    CloseTransfer();
    return result;
}
