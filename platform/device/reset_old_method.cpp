// The table-free reset procedure: Intermec's and LXE's libraries when present,
// else the platform's reset calls, chosen by the OEM text.
#include "platform/device/device_reset.h"

#include "platform/device/device_type.h"
#include "platform/log.h"
#include "platform/platform_tests.h"

namespace {

constexpr DWORD kOrvelHardResetControl = 0x010125CC;
constexpr int kItcDeviceCV60 = 8;

using IntFn = int (*)();
using SetSystemPowerStateFn = DWORD (*)(LPCWSTR state, DWORD flags, DWORD options);

// Which calls ran and whether any of them reported that the device is going
// down; the failures name themselves in the closing log line.
struct Outcome {
    bool succeeded = false;
    CString failures;

    void Failed(LPCWSTR what, DWORD code) {
        CString item;
        item.Format(u"[%s %d]", what, code);
        failures += item;
    }
    void Missing(LPCWSTR what) {
        CString item;
        item.Format(u"[%s missing]", what);
        failures += item;
    }
    // A boot call and whether its result means success.
    void Boot(LPCWSTR what, bool ok, int result) {
        if (ok)
            succeeded = true;
        else
            Failed(what, static_cast<DWORD>(result));
    }
    void Control(LPCWSTR what, BOOL ok) {
        if (ok)
            succeeded = true;
        else
            Failed(what, GetLastError());
    }
    void Power(LPCWSTR what, DWORD result) {
        if (result == ERROR_SUCCESS)
            succeeded = true;
        else
            Failed(what, result);
    }
    bool Report() const {
        if (!succeeded)
            LogError(u"ResetDeviceOldMethod: no reset call succeeded %s",
                     failures.IsEmpty() ? u"[no reset call]" : static_cast<LPCWSTR>(failures));
        return succeeded;
    }
};

IntFn Function(HMODULE library, LPCWSTR name) {
    return reinterpret_cast<IntFn>(GetProcAddress(library, name));
}

void IntermecBoot(HMODULE itc, bool hardReset, Outcome& outcome) {
    IntFn warmBoot = Function(itc, u"ITCWarmBoot");
    IntFn coldBoot = Function(itc, u"ITCColdBoot");
    if (!hardReset) {
        if (!warmBoot) return outcome.Missing(u"ITCWarmBoot");
        int r = warmBoot();
        return outcome.Boot(u"ITCWarmBoot", r == 0, r);
    }
    if (!coldBoot) return outcome.Missing(u"ITCColdBoot");
    IntFn deviceType = Function(itc, u"ITCGetDeviceType");
    if (deviceType && deviceType() == kItcDeviceCV60) {
        LogError(u"Intermec CV60 : using warm boot...");
        if (!warmBoot) return outcome.Missing(u"ITCWarmBoot");
        int r = warmBoot();
        return outcome.Boot(u"ITCWarmBoot", r == 0, r);
    }
    int r = coldBoot();
    outcome.Boot(u"ITCColdBoot", r == 0, r);
}

void LxeBoot(HMODULE lxe, bool hardReset, int type, Outcome& outcome) {
    LogEvent(u"LXE device : LXEAPI.dll loaded.");
    if (!hardReset) {
        IntFn boot = Function(lxe, u"LXEBoot");
        if (!boot) return outcome.Missing(u"LXEBoot");
        IntFn warmBoot = Function(lxe, u"LXEWarmBoot");
        bool warm = type == DeviceType::LxeMx9 && warmBoot;
        int r = warm ? warmBoot() : boot();
        if (r == 0) {
            LogError(u"LXE warm boot failed, error = %d", GetLastError());
            return outcome.Failed(warm ? u"LXEWarmBoot" : u"LXEBoot", 0);
        }
        LogEvent(u"LXE boot OK. bHardReset = %d", 0);
        outcome.succeeded = true;
        return;
    }
    IntFn bootClear = Function(lxe, u"LXEBootClear");
    if (!bootClear) return outcome.Missing(u"LXEBootClear");
    if (bootClear() == 0) {
        LogError(u"LXE cold boot failed, error = %d", GetLastError());
        return outcome.Failed(u"LXEBootClear", 0);
    }
    LogEvent(u"LXE boot OK. bHardReset = %d", 1);
    outcome.succeeded = true;
}

// The OEM text in lower case; the query's buffer always ends in a NUL.
CString LowerOemText() {
    WCHAR oem[MAX_PATH] = {};
    SystemParametersInfo(SPI_GETOEMINFO, MAX_PATH, oem, 0);
    oem[MAX_PATH - 1] = 0;
    CString lower = oem;
    lower.MakeLower();
    return lower;
}

bool PlatformReset(bool hardReset, Outcome& outcome) {
    CString oem = LowerOemText();
    bool darvo = oem.Find(u"darvo") >= 0;
    bool quillfernFamily = !darvo && (oem.Find(u"orvel") >= 0 || oem.Find(u"quillfern") >= 0 ||
                                      oem.Find(u"palmcraft devices") >= 0);
    if (hardReset && quillfernFamily) {
        if (KernelIoControl(kOrvelHardResetControl, nullptr, 0, nullptr, 0, nullptr)) return true;
        outcome.Failed(u"KernelIoControl 0x010125CC", GetLastError());
    }
    if (hardReset) RequestCleanBoot();
    if (!darvo)
        outcome.Control(u"IOCTL_HAL_REBOOT",
                        KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr));
    HMODULE core = LoadLibrary(u"Coredll.dll");
    auto power =
        reinterpret_cast<SetSystemPowerStateFn>(GetProcAddress(core, u"SetSystemPowerState"));
    if (!power) {
        outcome.Missing(u"SetSystemPowerState");
    } else if (hardReset) {
        outcome.Power(u"SetSystemPowerState(ResetCold)", power(u"ResetCold", 0, POWER_FORCE));
        Sleep(500);
    } else {
        outcome.Power(u"SetSystemPowerState(POWER_STATE_RESET)",
                      power(nullptr, POWER_STATE_RESET, POWER_FORCE));
        outcome.Power(u"SetSystemPowerState(Reboot)", power(u"Reboot", 0, POWER_FORCE));
    }
    if (core) FreeLibrary(core);
    if (darvo)
        outcome.Control(u"IOCTL_HAL_REBOOT",
                        KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr));
    return outcome.Report();
}

} // namespace

bool ResetDeviceOldMethod(bool hardReset) {
    int type = GetDeviceId();
    LogError(u"ResetDevice old method executes:DeviceId[%d], IsWm[%d]", type, IsPocketPC() ? 1 : 0);
    if (type == DeviceType::NecMobilePro900 || type == DeviceType::NecJupiter) return false;
    Sleep(1500);

    Outcome outcome;
    HMODULE library = LoadLibrary(u"ITC50.dll");
    if (library) {
        IntermecBoot(library, hardReset, outcome);
    } else if ((library = LoadLibrary(u"LXEAPI.dll")) != nullptr) {
        LxeBoot(library, hardReset, type, outcome);
    } else {
        return PlatformReset(hardReset, outcome);
    }
    FreeLibrary(library);
    Sleep(5000);
    return outcome.Report();
}
