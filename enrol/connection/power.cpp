#include "enrol/connection/power.h"

#include "ce/ce.h"

namespace {

using GetPowerStatusFn = BOOL (*)(SYSTEM_POWER_STATUS_EX*, BOOL);

// Looked up once; the library stays loaded for the process.
GetPowerStatusFn PowerStatusFunction() {
    static GetPowerStatusFn function = [] {
        HMODULE core = LoadLibrary(u"COREDLL.DLL");
        return core ? reinterpret_cast<GetPowerStatusFn>(
                          GetProcAddress(core, u"GetSystemPowerStatusEx"))
                    : nullptr;
    }();
    return function;
}

} // namespace

BOOL IsOnACPower() {
    GetPowerStatusFn function = PowerStatusFunction();
    if (!function) return FALSE;
    SYSTEM_POWER_STATUS_EX status = {};
    if (!function(&status, TRUE)) return FALSE;
    return status.ACLineStatus == 1 && status.BatteryFlag < 128;
}

DWORD GetBattSuspendTimeout() {
    DWORD seconds = 300;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Power\\Timeouts", 0,
                     KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD bytes = sizeof(value);
        DWORD type = 0;
        if (RegQueryValueEx(key, u"BattSuspendTimeout", nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS &&
            type == REG_DWORD && bytes == sizeof(value))
            seconds = value;
        RegCloseKey(key);
    }
    if (seconds > 3600) seconds = 3600;
    return seconds * 1000;
}
