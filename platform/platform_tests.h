// Small platform tests shared by several parts of the program, and the
// AygShell wrapper that hands provisioning XML to the configuration manager.
#pragma once

#include "ce/ce.h"

#define CFGFLAG_PROCESS 0x0001

// Windows Mobile rather than plain Windows CE; tested once per process.
bool IsPocketPC();
// Not cached: the platform type names a Pocket PC and "AygShell.dll" loads
// (it stays loaded).
bool IsPocketPCWithAygShell();
// The file opens for reading in text mode.
bool FileExists(LPCWSTR path);

class AygShell {
  public:
    AygShell();
    AygShell(const AygShell&) = delete;
    AygShell& operator=(const AygShell&) = delete;
    ~AygShell();

    // E_NOTIMPL without the library or its entry. The caller frees *result
    // with delete[].
    HRESULT DMProcessConfigXML(LPCWSTR xml, LPWSTR* result);
    // Null when absent.
    FARPROC Lookup(LPCWSTR name) const;

    HMODULE m_hModule = nullptr;
};
