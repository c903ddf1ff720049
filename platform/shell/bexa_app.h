// The application shell object WinMain creates first: the AygShell functions
// the dialogs use, and the process exit code.
#pragma once

#include "ce/ce.h"

using SHInitDialogFn = BOOL (*)(void* info);
using SHCreateMenuBarFn = BOOL (*)(void* info);
using SHSipPreferenceFn = BOOL (*)(HWND window, int request);
using SHFullScreenFn = BOOL (*)(HWND window, DWORD state);
using SHDoneButtonFn = BOOL (*)(HWND window, DWORD state);

// Process-wide; all null when "AYGSHELL.DLL" or any of the five is missing.
extern HMODULE g_hAygShell;
extern SHInitDialogFn g_pfnSHInitDialog;
extern SHCreateMenuBarFn g_pfnSHCreateMenuBar;
extern SHSipPreferenceFn g_pfnSHSipPreference;
extern SHFullScreenFn g_pfnSHFullScreen;
extern SHDoneButtonFn g_pfnSHDoneButton;

class BexaApp {
  public:
    BexaApp();
    BexaApp(const BexaApp&) = delete;
    BexaApp& operator=(const BexaApp&) = delete;
    virtual ~BexaApp();

    // Runs the thread's message loop until the quit message; its first
    // parameter becomes the exit code.
    virtual int Run();
    virtual void Cleanup();

    int m_nExitCode = 0;
};
