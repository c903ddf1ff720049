// The platform texts device-type detection works from.
#pragma once

#include "ce/ce.h"

struct DeviceInfo {
    int OsVersion = 0; // nothing fills it
    CString Name;      // HKLM\Platform "Name"
    CString Platform;  // the platform type
    CString Oem;       // the OEM information text
};

// A query that fails leaves its text empty.
void GetDeviceInformation(DeviceInfo& info);
