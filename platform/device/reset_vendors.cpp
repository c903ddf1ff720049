// The reset classes of the makers whose resets take one or two calls: Orvel,
// Darvo, Janam, CipherLab, the Windows Mobile default, Quillfern 61QV, ACE,
// Casio, Micronet and Panasonic.
#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"

namespace {

// The makers' kernel controls: Orvel's cold reset, Darvo's restart selector
// (4-byte input: 1 warm, 3 cold), the 61QV's wipe.
constexpr DWORD kOrvelHardResetControl = 0x010125CC;
constexpr DWORD kDarvoResetSelectControl = 0x0101280C;
constexpr DWORD kQuillfernWipeControl = 0x010125D4;
constexpr DWORD kDarvoWarmSelector = 1;
constexpr DWORD kDarvoColdSelector = 3;

using SetSystemPowerStateFn = DWORD (*)(LPCWSTR state, DWORD flags, DWORD options);
using VoidCallFn = BOOL (*)();
using RcmOpenFn = HANDLE (*)();
using RcmHardResetFn = BOOL (*)(HANDLE handle);
using ColdBootFn = BOOL (*)(int kind, int flags);

} // namespace

OrvelDeviceSpecific::OrvelDeviceSpecific() : DefaultDeviceSpecific(nullptr) {
    ResetTrace trace(u"Reset :OrvelDeviceSpecific", 0);
}

bool OrvelDeviceSpecific::SoftReset() {
    return false;
}

bool OrvelDeviceSpecific::HardReset() {
    if (KernelIoControl(kOrvelHardResetControl, nullptr, 0, nullptr, 0, nullptr))
        return SoftReset();
    LogError(u"OrvelDeviceSpecific::HardReset failed");
    return false;
}

DarvoDeviceSpecific::DarvoDeviceSpecific() : DefaultDeviceSpecific(u"Coredll.dll") {
    ResetTrace trace(u"Reset :DarvoDeviceSpecific", 0);
}

bool DarvoDeviceSpecific::SoftReset() {
    return Restart(kDarvoWarmSelector, u"reboot");
}

bool DarvoDeviceSpecific::HardReset() {
    return Restart(kDarvoColdSelector, u"coldreboot");
}

bool DarvoDeviceSpecific::Restart(DWORD selector, LPCWSTR state) {
    if (!m_bLoaded) return false;
    auto power = reinterpret_cast<SetSystemPowerStateFn>(Lookup(u"SetSystemPowerState"));
    if (!power) {
        LogError(u"DarvoDeviceSpecific::SoftReset failed SetSystemPowerState");
        return false;
    }
    KernelIoControl(kDarvoResetSelectControl, &selector, sizeof selector, nullptr, 0, nullptr);
    power(state, 0, 0);
    return true;
}

JanamDeviceSpecific::JanamDeviceSpecific() : DefaultDeviceSpecific(u"RCM2API32.dll") {
    ResetTrace trace(u"Reset :JanamDeviceSpecific", 0);
}

bool JanamDeviceSpecific::HardReset() {
    if (!m_bLoaded) return false;
    auto open = reinterpret_cast<RcmOpenFn>(Lookup(u"RCM_Open"));
    auto hardReset = reinterpret_cast<RcmHardResetFn>(Lookup(u"RCM_HardReset"));
    if (!open || !hardReset) {
        LogError(u"JanamDeviceSpecific::HardReset failed RCM_HardReset");
        return false;
    }
    LogEvent(u"JanamDeviceSpecific::HardReset ok");
    hardReset(open());
    return true;
}

CipherLabDeviceSpecific::CipherLabDeviceSpecific() : DefaultDeviceSpecific(u"9600CE_SYS.dll") {
    ResetTrace trace(u"Reset :CipherLabDeviceSpecific", 0);
}

bool CipherLabDeviceSpecific::HardReset() {
    auto coldBoot = reinterpret_cast<ColdBootFn>(Lookup(u"SetSystemColdBoot"));
    if (!coldBoot) {
        LogError(u"CipherLabDeviceSpecific::HardReset no such function CipherLabColdBoot "
                 u"Error[%d]",
                 GetLastError());
        return false;
    }
    if (coldBoot(1, 0)) return true;
    LogError(u"CipherLabColdBoot failed");
    return false;
}

WM5DeviceSpecific::WM5DeviceSpecific() : DefaultDeviceSpecific(nullptr) {
    ResetTrace trace(u"Reset :WM5DeviceSpecific", 0);
}

QuillFern61QVDeviceSpecific::QuillFern61QVDeviceSpecific() : DefaultDeviceSpecific(nullptr) {
    ResetTrace trace(u"Reset :QuillFern61QVDeviceSpecific", 0);
}

bool QuillFern61QVDeviceSpecific::WipeReset() {
    if (KernelIoControl(kQuillfernWipeControl, nullptr, 0, nullptr, 0, nullptr)) return true;
    LogError(u"QuillFern61QVDeviceSpecific::WipeReset failed: error=%d", GetLastError());
    return false;
}

ACECEDeviceSpecific::ACECEDeviceSpecific() : DefaultDeviceSpecific(nullptr) {
    ResetTrace trace(u"Reset :ACECEDeviceSpecific", 0);
}

bool ACECEDeviceSpecific::HardReset() {
    return WipeReset();
}

// The tool box's watchdog clears the device and restarts it.
bool ACECEDeviceSpecific::WipeReset() {
    PROCESS_INFORMATION info = {};
    WCHAR arguments[] = u"-watchdogclean";
    if (!CreateProcess(u"\\Flashdisk\\system\\CEToolBox.exe", arguments, nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, nullptr, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

CasioDeviceSpecific::CasioDeviceSpecific() : DefaultDeviceSpecific(u"DirectClb.dll") {
    ResetTrace trace(u"Reset :CasioDeviceSpecific", 0);
}

bool CasioDeviceSpecific::HardReset() {
    ResetTrace trace(u"Reset :CasioDeviceSpecific::HardReset", HardResetType);
    if (!m_bLoaded) return false;
    auto fullReset = reinterpret_cast<VoidCallFn>(Lookup(u"CLBFullReset"));
    if (!fullReset) return false;
    fullReset();
    return true;
}

bool CasioDeviceSpecific::WipeReset() {
    ResetTrace trace(u"Reset :CasioDeviceSpecific::WipeReset", WipeResetType);
    if (!m_bLoaded) return false;
    auto diskClear = reinterpret_cast<VoidCallFn>(Lookup(u"CLBUserDiskClearReset"));
    if (!diskClear) return false;
    diskClear();
    return true;
}

MicronetDeviceSpecific::MicronetDeviceSpecific() : DefaultDeviceSpecific(u"Coredll.dll") {
    ResetTrace trace(u"Reset :MicronetDeviceSpecific", 0);
}

bool MicronetDeviceSpecific::SoftReset() {
    ResetTrace trace(u"Reset :MicronetDeviceSpecific::SoftReset", SoftResetType);
    return PowerState(POWER_STATE_RESET);
}

bool MicronetDeviceSpecific::HardReset() {
    ResetTrace trace(u"Reset :MicronetDeviceSpecific::HardReset", HardResetType);
    return PowerState(POWER_STATE_OFF);
}

bool MicronetDeviceSpecific::PowerState(DWORD state) {
    if (!m_bLoaded) return false;
    auto power = reinterpret_cast<SetSystemPowerStateFn>(Lookup(u"SetSystemPowerState"));
    if (!power) {
        LogError(u"MicronetDeviceSpecific::Soft/Hard Reset failed SetSystemPowerState");
        return false;
    }
    power(nullptr, state, POWER_FORCE);
    return true;
}

PanasonicJTH300HTSpecific::PanasonicJTH300HTSpecific() : DefaultDeviceSpecific(u"jt_lib.dll") {
    ResetTrace trace(u"Reset :PanasonicJTH300HTSpecific", 0);
}

bool PanasonicJTH300HTSpecific::SoftReset() {
    ResetTrace trace(u"Reset :PanasonicJTH300HTSpecific::SoftReset", SoftResetType);
    if (!m_bLoaded) return false;
    auto warmReset = reinterpret_cast<VoidCallFn>(Lookup(u"JT_WarmReset"));
    if (!warmReset) return false;
    warmReset();
    return true;
}

bool PanasonicJTH300HTSpecific::HardReset() {
    ResetTrace trace(u"Reset :PanasonicJTH300HTSpecific::HardReset", HardResetType);
    if (!m_bLoaded) return false;
    auto coldReset = reinterpret_cast<VoidCallFn>(Lookup(u"JT_ColdReset"));
    if (!coldReset) return false;
    coldReset();
    return true;
}

bool PanasonicJTH300HTSpecific::WipeReset() {
    ResetTrace trace(u"Reset :PanasonicJTH300HTSpecific::WipeReset", WipeResetType);
    return HardReset();
}
