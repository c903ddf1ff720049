// Facts about the device's system: its OS version and the texts the system
// parameters give. Both come from the [Device] section of profile.ini.
#pragma once

#include "ce/types.h"

#define VER_PLATFORM_WIN32_CE 3

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using OSVERSIONINFOW = OSVERSIONINFO;
using LPOSVERSIONINFO = OSVERSIONINFO*;
static_assert(sizeof(OSVERSIONINFO) == 276, "device version record layout");

// The record's size must be filled in (276), else ERROR_INVALID_PARAMETER.
BOOL GetVersionEx(LPOSVERSIONINFO info);

#define SPI_GETPLATFORMTYPE 257
#define SPI_GETOEMINFO 258

// 257 and 258: the text into pvParam, whose size in bytes is uiParam. A text
// that does not fit fails with ERROR_INSUFFICIENT_BUFFER; a device whose
// profile does not name it fails with ERROR_NOT_SUPPORTED. Other actions
// fail with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
