// The shell's file information query, for the type name of a path only. The
// names come from a small table by extension (docs/device-root-shell.md).
#pragma once

#include "ce/runtime/types.h"

#define SHGFI_TYPENAME 0x000000400u

struct SHFILEINFO {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

// With SHGFI_TYPENAME: the type name of an existing path ("File Folder" for a
// folder). Nonzero on success; 0 for a missing path or other flags.
DWORD_PTR SHGetFileInfo(LPCWSTR path, DWORD attributes, SHFILEINFO* info, UINT size, UINT flags);
