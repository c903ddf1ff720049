// The LXE reset classes: LXEAPI's boot calls report non-zero for success.
#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"

namespace {

using LxeBootFn = BOOL (*)();

LxeBootFn LxeFunction(HMODULE library, LPCWSTR name) {
    return reinterpret_cast<LxeBootFn>(GetProcAddress(library, name));
}

bool LxeColdBoot(HMODULE library) {
    LxeBootFn bootClear = LxeFunction(library, u"LXEBootClear");
    if (!bootClear) {
        LogError(u"LxeDeviceSpecific::HardReset no such function LXEBootClear Error[%d]",
                 GetLastError());
        return false;
    }
    if (bootClear()) return true;
    LogError(u"LXEColdBoot failed");
    return false;
}

} // namespace

LxeDeviceSpecific::LxeDeviceSpecific() : DefaultDeviceSpecific(u"LXEAPI.dll") {
    ResetTrace trace(u"Reset :LxeDeviceSpecific", 0);
}

bool LxeDeviceSpecific::SoftReset() {
    LxeBootFn boot = LxeFunction(m_hLibrary, u"LXEBoot");
    if (!boot) {
        LogError(u"LXEBoot:: no such function Error = %d", GetLastError());
        return false;
    }
    if (boot()) return true;
    LogError(u"LXEBoot failed");
    return false;
}

bool LxeDeviceSpecific::HardReset() {
    return LxeColdBoot(m_hLibrary);
}

LxeMx9DeviceSpecific::LxeMx9DeviceSpecific() : DefaultDeviceSpecific(u"LXEAPI.dll") {
    ResetTrace trace(u"Reset :LxeMx9DeviceSpecific", 0);
}

// A warm boot that returns has not restarted the device: false either way.
bool LxeMx9DeviceSpecific::SoftReset() {
    LxeBootFn warmBoot = LxeFunction(m_hLibrary, u"LXEWarmBoot");
    if (!warmBoot) {
        LogError(u"LxeMx9DeviceSpecific::SoftReset no such function LXEWarmBoot Error = %d",
                 GetLastError());
        return false;
    }
    if (!warmBoot()) LogError(u"LXEWarmBoot failed");
    return false;
}

bool LxeMx9DeviceSpecific::HardReset() {
    return LxeColdBoot(m_hLibrary);
}

LxeTectonDeviceSpecific::LxeTectonDeviceSpecific() : DefaultDeviceSpecific(u"LXEAPI.dll") {
    ResetTrace trace(u"Reset :LxeTectonDeviceSpecific", 0);
}

bool LxeTectonDeviceSpecific::SoftReset() {
    LxeBootFn warmBoot = LxeFunction(m_hLibrary, u"LXEWarmBoot");
    if (!warmBoot) {
        LogError(u"LxeTectonDeviceSpecific::SoftReset no such function LXEWarmBoot Error = %d",
                 GetLastError());
        return false;
    }
    warmBoot();
    return false;
}

bool LxeTectonDeviceSpecific::HardReset() {
    LxeBootFn boot = LxeFunction(m_hLibrary, u"LXEBoot");
    if (!boot) {
        LogError(u"LxeTectonDeviceSpecific::HardReset no such function LXEBoot Error = %d",
                 GetLastError());
        return false;
    }
    if (!boot()) LogError(u"LXEBoot failed");
    return false;
}
