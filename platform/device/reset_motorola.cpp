// The Motorola reset class: AirBeam's restart calls, which do not return when
// they work, so every soft reset reports false.
#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"
#include "platform/platform_tests.h"

namespace {

using ValidateRebootFn = BOOL (*)(int kind);
using RestartFn = BOOL (*)();
using WarmRestartFn = BOOL (*)(int kind);

constexpr int kColdKind = 3;
constexpr int kWarmKind = 4;

} // namespace

MotorolaDeviceSpecific::MotorolaDeviceSpecific() : DefaultDeviceSpecific(u"AirBeam.dll") {
    ResetTrace trace(u"Reset :MotorolaDeviceSpecific", 0);
}

bool MotorolaDeviceSpecific::SoftReset() {
    auto validate = reinterpret_cast<ValidateRebootFn>(Lookup(u"ValidateReboot"));
    if (IsPocketPC()) {
        if (validate && validate(kColdKind) == 0) {
            LogError(u"MotorolaDeviceSpecific::SoftReset ColdRestart not supported");
            return false;
        }
        auto coldRestart = reinterpret_cast<RestartFn>(Lookup(u"ColdRestart"));
        if (!coldRestart) {
            LogError(u"MotorolaDeviceSpecific::SoftReset ColdRestart not implemented");
            return false;
        }
        coldRestart();
        LogError(u"MotorolaDeviceSpecific::SoftReset ColdRestart failed");
        return false;
    }
    if (validate && validate(kWarmKind) == 0) {
        LogError(u"MotorolaDeviceSpecific::SoftReset WarmRestart not supported");
        return false;
    }
    auto warmRestart = reinterpret_cast<WarmRestartFn>(Lookup(u"WarmRestart"));
    if (!warmRestart) {
        LogError(u"MotorolaDeviceSpecific::SoftReset WarmRestart not implemented");
        return false;
    }
    warmRestart(kWarmKind);
    LogError(u"MotorolaDeviceSpecific::SoftReset WarmRestart failed");
    return false;
}

bool MotorolaDeviceSpecific::HardReset() {
    if (IsPocketPC()) {
        auto cleanBoot = reinterpret_cast<RestartFn>(Lookup(u"CleanBoot"));
        if (!cleanBoot) {
            LogError(u"MotorolaDeviceSpecific::HardReset CleanBoot not implemented");
            return false;
        }
        if (cleanBoot() == 0) return true;
        LogError(u"MotorolaDeviceSpecific::HardReset CleanBoot failed");
        return false;
    }
    auto validate = reinterpret_cast<ValidateRebootFn>(Lookup(u"ValidateReboot"));
    if (validate && validate(kColdKind) == 0) {
        LogError(u"MotorolaDeviceSpecific::HardReset ColdRestart not supported");
        return false;
    }
    auto coldRestart = reinterpret_cast<RestartFn>(Lookup(u"ColdRestart"));
    if (!coldRestart) {
        LogError(u"MotorolaDeviceSpecific::HardReset ColdRestart not implemented");
        return false;
    }
    coldRestart();
    LogError(u"MotorolaDeviceSpecific::HardReset ColdRestart failed");
    return false;
}
