// ShellExecuteEx: opening a file with the program its extension is
// associated with, from profile.ini [ShellExecute] (see
// docs/device-root-shell.md).
#pragma once

#include "ce/runtime/types.h"

#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define ERROR_NO_ASSOCIATION 1155L

struct SHELLEXECUTEINFO {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFO = SHELLEXECUTEINFO*;

// Starts the program associated with the file's extension and verb (null or
// empty: "open") with the file's device path as its argument text; a file
// ending in ".exe" is started itself with lpParameters. With
// SEE_MASK_NOCLOSEPROCESS hProcess is the started process. A missing file
// fails with ERROR_FILE_NOT_FOUND, an extension or verb without a program
// with ERROR_NO_ASSOCIATION.
BOOL ShellExecuteEx(LPSHELLEXECUTEINFO info);
