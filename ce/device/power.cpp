#include "ce/device/power.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/modules/modules.h"

#include <cstring>

BOOL GetSystemPowerStatusEx(PSYSTEM_POWER_STATUS_EX status, BOOL) {
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(status, 0, sizeof(*status));
    status->ACLineStatus = static_cast<BYTE>(ce::ProfileGetInt("Power", "ACLineStatus", 1));
    status->BatteryFlag = static_cast<BYTE>(ce::ProfileGetInt("Power", "BatteryFlag", 1));
    status->BatteryLifePercent =
        static_cast<BYTE>(ce::ProfileGetInt("Power", "BatteryLifePercent", 100));
    status->BatteryLifeTime = 0xFFFFFFFF;
    status->BatteryFullLifeTime = 0xFFFFFFFF;
    status->BackupBatteryFlag = 255;
    status->BackupBatteryLifePercent = 255;
    status->BackupBatteryLifeTime = 0xFFFFFFFF;
    status->BackupBatteryFullLifeTime = 0xFFFFFFFF;
    return TRUE;
}

namespace ce {
const bool g_powerExportRegistered = [] {
    RegisterBuiltinExport(u"COREDLL.DLL", u"GetSystemPowerStatusEx",
                          reinterpret_cast<FARPROC>(&GetSystemPowerStatusEx));
    return true;
}();
} // namespace ce
