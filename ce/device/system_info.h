// The device's OS version, from the [Device] section of profile.ini (the
// system parameters are in ce/device/facts.h).
#pragma once

#include "ce/runtime/types.h"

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
