#include "platform/shell/bexa_app.h"

#include "platform/log.h"

HMODULE g_hAygShell = nullptr;
SHInitDialogFn g_pfnSHInitDialog = nullptr;
SHCreateMenuBarFn g_pfnSHCreateMenuBar = nullptr;
SHSipPreferenceFn g_pfnSHSipPreference = nullptr;
SHFullScreenFn g_pfnSHFullScreen = nullptr;
SHDoneButtonFn g_pfnSHDoneButton = nullptr;

namespace {

void ForgetAygShell() {
    g_hAygShell = nullptr;
    g_pfnSHInitDialog = nullptr;
    g_pfnSHCreateMenuBar = nullptr;
    g_pfnSHSipPreference = nullptr;
    g_pfnSHFullScreen = nullptr;
    g_pfnSHDoneButton = nullptr;
}

template <class Fn> Fn Lookup(HMODULE module, LPCWSTR name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

} // namespace

BexaApp::BexaApp() {
    m_nExitCode = 0;
    ForgetAygShell();
    HMODULE aygShell = LoadLibrary(u"AYGSHELL.DLL");
    if (!aygShell) {
        LogEvent(u"BEXAApp: No agyshell.dll");
        return;
    }
    g_hAygShell = aygShell;
    g_pfnSHInitDialog = Lookup<SHInitDialogFn>(aygShell, u"SHInitDialog");
    g_pfnSHCreateMenuBar = Lookup<SHCreateMenuBarFn>(aygShell, u"SHCreateMenuBar");
    g_pfnSHSipPreference = Lookup<SHSipPreferenceFn>(aygShell, u"SHSipPreference");
    g_pfnSHFullScreen = Lookup<SHFullScreenFn>(aygShell, u"SHFullScreen");
    g_pfnSHDoneButton = Lookup<SHDoneButtonFn>(aygShell, u"SHDoneButton");
    if (!g_pfnSHInitDialog || !g_pfnSHCreateMenuBar || !g_pfnSHSipPreference ||
        !g_pfnSHFullScreen || !g_pfnSHDoneButton) {
        FreeLibrary(aygShell);
        ForgetAygShell();
        LogEvent(u"BEXAApp: Agyshell.dll missing functions");
    }
}

BexaApp::~BexaApp() {
    if (g_hAygShell) FreeLibrary(g_hAygShell);
    ForgetAygShell();
    Cleanup();
}

int BexaApp::Run() {
    MSG msg = {};
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    LogError(u"Run: exit %04X %d", msg.message, static_cast<int>(msg.wParam));
    m_nExitCode = static_cast<int>(msg.wParam);
    return m_nExitCode;
}

// The program keeps no dialog records: nothing to destroy.
void BexaApp::Cleanup() {}
