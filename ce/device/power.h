// Power status of the device, from profile.ini:
//   [Power]
//   ACLineStatus=1     0 offline, 1 online, 255 unknown (default 1)
//   BatteryFlag=1      1 high, 2 low, 4 critical, 8 charging, 128 no battery,
//                      255 unknown (default 1)
//   BatteryLifePercent=100
// GetSystemPowerStatusEx is served as an export of the built-in "COREDLL.DLL"
// (programs look it up by name).
#pragma once

#include "ce/runtime/types.h"

struct SYSTEM_POWER_STATUS_EX {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE Reserved1;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
    BYTE Reserved2;
    BYTE BackupBatteryFlag;
    BYTE BackupBatteryLifePercent;
    BYTE Reserved3;
    DWORD BackupBatteryLifeTime;
    DWORD BackupBatteryFullLifeTime;
};
using PSYSTEM_POWER_STATUS_EX = SYSTEM_POWER_STATUS_EX*;

BOOL GetSystemPowerStatusEx(PSYSTEM_POWER_STATUS_EX status, BOOL update);

namespace ce {
extern const bool g_powerExportRegistered;
}
// Programs find the export by name only; this reference links it in.
[[gnu::used]] static const bool* const g_powerExportAnchor = &ce::g_powerExportRegistered;
