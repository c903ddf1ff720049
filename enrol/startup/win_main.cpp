#include "enrol/startup/win_main.h"

#include "enrol/startup/agent_installed.h"
#include "enrol/startup/command_line.h"
#include "enrol/startup/registry_copy.h"
#include "enrol/startup/sync_with_ds.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform_tests.h"
#include "platform/reg.h"
#include "platform/scoped_handle.h"
#include "platform/shell/bexa_app.h"
#include "platform/shell/res_library.h"

HANDLE g_hInstanceMutex = nullptr;

// The application shell, kept for the life of the process.
BexaApp* g_pBexaApp = nullptr;

namespace {

// Another copy runs: close its About window or bring it forward.
void ReachFirstInstance() {
    CString program;
    LoadResString(program, 225);
    LogError(u"%s already exists, cannot open more than one instance", (LPCWSTR)program);
    CString about = CString(u"About ") + program;
    HWND window = FindWindow(nullptr, about);
    if (window && !DestroyWindow(window)) {
        Sleep(200);
        LogError(u"First attempt to kill %s failed", (LPCWSTR)program);
        if (!DestroyWindow(window)) {
            LogError(u"Existing %s cannot be killed", (LPCWSTR)program);
            return;
        }
    }
    HWND main = FindWindow(nullptr, u"Tagstage");
    if (main) SetForegroundWindow(main);
}

bool IsDirectory(LPCWSTR path) {
    DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void DeleteLeftOverSetup(const WCHAR* folder) {
    CString path(folder);
    path += u"\\fwsetup.ini";
    if (!FileExists(path)) return;
    LogError(u"Found %s, delete...", folder);
    ClearReadOnly(path);
    DeleteFile(path);
}

void CopyProductAgentTree() {
    ScopedRegKey product;
    LONG err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductAgentKey, 0, KEY_ALL_ACCESS, product.Out());
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        LogError(u"Error Reading from Fleetwarden registry. %d", GetLastError());
        return;
    }
    ScopedRegKey edition;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEditionAgentKey, 0, KEY_ALL_ACCESS, edition.Out()) ==
        ERROR_SUCCESS)
        CopyRegistryTree(product.Get(), edition.Get(), u"");
}

// "\IPSM" when it is there, then whatever the bootstrap file chooses.
void ChooseAgentFolder() {
    if (IsDirectory(u"\\IPSM")) g_bootstrapSettings.ZdaDir = u"\\IPSM";
    LocateBootstrapIni();
}

int Run(LPCWSTR commandLine) {
    if (!g_pBexaApp) g_pBexaApp = new BexaApp;
    bool emptyLine = !commandLine || !*commandLine;
    if (emptyLine) ChooseAgentFolder();
    CommandLine parsed = ParseCommandLine(commandLine);
    if (parsed.endNow) return 0;
    // Options alone name no agent folder; left empty, "zda.ini" of the
    // bootstrap file would land in the device root and the full agent would
    // be handed an empty folder.
    if (!emptyLine && !parsed.folderGiven && BootstrapIniFound()) ChooseAgentFolder();
    if (parsed.folderGiven && !IsUsableAgentFolder(g_bootstrapSettings.ZdaDir)) {
        LogError(u"Invalid agent folder \"%s\"", (LPCWSTR)g_bootstrapSettings.ZdaDir);
        return 0;
    }

    if (IsAgentInstalled()) {
        MessageBox(nullptr, u"Agent was already installed.", u"Error", MB_OK);
        return 1;
    }

    WCHAR folder[MAX_PATH] = {};
    if (!GetBootstrapSettings(folder, MAX_PATH)) return 0;
    DeleteLeftOverSetup(folder);
    if (g_bootstrapSettings.SkipSync != 0) return 0;

    {
        CReg edition;
        edition.Open(kEditionAgentKey, kKeyReadWrite);
    }
    if (g_bootstrapMethod == 87) WriteZdaDirToRegistry(u"\\IPSM");
    CopyProductAgentTree();

    SyncWithDS();
    return 0;
}

} // namespace

int WinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    g_hInstanceMutex = CreateMutex(nullptr, FALSE, u"Tagstage Mutex");
    if (g_hInstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        ReachFirstInstance();
        CloseHandle(g_hInstanceMutex);
        g_hInstanceMutex = nullptr;
        return 0;
    }
    int code = Run(commandLine);
    if (g_hInstanceMutex) {
        ReleaseMutex(g_hInstanceMutex);
        CloseHandle(g_hInstanceMutex);
        g_hInstanceMutex = nullptr;
    }
    return code;
}
