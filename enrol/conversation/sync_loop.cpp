#include "enrol/install/sync_controller.h"

#include "enrol/connection/power.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/decimal.h"
#include "platform/log.h"
#include "platform/net/conn_mgr.h"

#include <cstdio>

namespace {

constexpr DWORD kIdleWait = 10000;

bool FileFound(LPCWSTR path) {
    WIN32_FIND_DATA found;
    HANDLE search = FindFirstFile(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Methods 35 ("#") and 36 ("$") start the agent's autorun from the
// jump-start file of their folder.
void AddJumpStartLine(int method) {
    if (method != 35 && method != 36) return;
    LPCWSTR folder = method == 35 ? u"System" : u"Compact Flash";
    WCHAR path[MAX_PATH] = {};
    _snwprintf(path, MAX_PATH - 1, u"\\%s\\JMPSTART.CLD", folder);
    FILE* file = _wfopen(path, FileFound(path) ? u"a" : u"w");
    if (!file) return;
    WCHAR line[MAX_PATH] = {};
    _snwprintf(line, MAX_PATH - 1, u"\nStart \\%s\\autorun.exe\n", folder);
    std::string text = ce::Utf16ToAnsi(line);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// The debug-log switch: the application key's value "Log", present and a
// decimal number other than 0.
void ReadLogFlag() {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    DWORD number = 0;
    g_bLogDebug = RegGetAppValue(u"Log", value, &size) && value[0] &&
                  ParseDecimalStrict(&number, value, FALSE) && number != 0;
}

} // namespace

BOOL CSyncConnectionController::AlwaysOnline(SessionState* state) {
    LoadExecList();
    g_pSyncController = this;
    AddJumpStartLine(CBexaConfig::GetProfileInt(u"Info", u"Method", 0));
    SetShowRemoveApp();
    LogDebug(u"Always online thread");
    g_pSessionState = state;

    while (state->command != 1) {
        ReadLogFlag();
        m_dwConnectFlags = 0;
        state->command = 0;
        if (ConnectToDS()) {
            UploadLogQueue();
            int result = 0;
            if (SendInstallReport(TRUE) == 0 && SendDeviceInfo()) {
                result = PumpMessages();
                if (result != 0) LogError(u"PumpMessages failed, return code: %d", result);
            }
            LogEvent(u"Connected to DS, return code: %d", result);
            m_nFailures = 0;
        } else {
            if (m_dwIdleWait == kIdleWait && m_nFailures % 4 == 3) {
                LogError(u"Data Connections: %08X", GetConnectionTypes(0));
                DWORD suspend = GetBattSuspendTimeout();
                if (suspend != 0 && !IsOnACPower()) {
                    m_dwIdleWait = suspend + 60000;
                    LogError(u"Wait %d seconds for suspension", m_dwIdleWait / 1000);
                }
            }
            ++m_nFailures;
        }
        m_nLiveList = -1;
        m_nLiveEntry = -1;
        CloseConnection();
        WaitForSingleObject(state->stopEvent, m_dwIdleWait);
        ResetEvent(state->stopEvent);
        m_dwIdleWait = kIdleWait;
    }

    g_pSessionState = nullptr;
    g_pSyncController = nullptr;
    return TRUE;
}
