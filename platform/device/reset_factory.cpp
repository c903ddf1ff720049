#include "platform/device/device_reset.h"

#include "platform/device/device_type.h"
#include "platform/log.h"
#include "platform/platform_tests.h"

DeviceSpecific* GetDevice() {
    int type = GetDeviceId();
    LogEvent(u"GetDevice: GetDeviceId [%d]", type);
    switch (type) {
    case DeviceType::Unknown:
        return IsPocketPC() ? new WM5DeviceSpecific : nullptr;
    case DeviceType::NecMobilePro900:
    case DeviceType::NecJupiter:
        return new UnsuportedDeviceSpecific;
    case DeviceType::JanamXG100:
        if (IsPocketPC()) return new WM5DeviceSpecific;
        return new JanamDeviceSpecific;
    case DeviceType::CipherLab:
        if (IsPocketPC()) return new WM5DeviceSpecific;
        return new CipherLabDeviceSpecific;
    case DeviceType::LxeMx9:
        return new LxeMx9DeviceSpecific;
    case DeviceType::LxeTecton:
        return new LxeTectonDeviceSpecific;
    case DeviceType::Lxe:
        return new LxeDeviceSpecific;
    case DeviceType::Type127:
    case DeviceType::Type132:
        return new WM5DeviceSpecific;
    case DeviceType::Intermec:
        return new IntermecDeviceSpecific;
    case DeviceType::Orvel:
        return new OrvelDeviceSpecific;
    case DeviceType::DarvoBrennick:
    case DeviceType::Darvo4862:
        return new DarvoDeviceSpecific;
    case DeviceType::Quillfern61QV:
        return new QuillFern61QVDeviceSpecific;
    case DeviceType::AceCe:
        return new ACECEDeviceSpecific;
    case DeviceType::IntermecSmartSystem:
        return new IntermecSmartSystemSpecific;
    case DeviceType::Casio:
        return new CasioDeviceSpecific;
    case DeviceType::Micronet:
        return new MicronetDeviceSpecific;
    case DeviceType::PanasonicJTH300HT:
        return new PanasonicJTH300HTSpecific;
    case DeviceType::M3Orange:
        return new M3OrangeSpecific;
    case DeviceType::M3:
        return new M3DeviceSpecific;
    case DeviceType::Motorola:
        return new MotorolaDeviceSpecific;
    case DeviceType::IntermecCN50:
        return new IntermecCN50DeviceSpecific;
    default:
        return nullptr;
    }
}

LPCWSTR GetResetTypeName(int resetType) {
    switch (resetType) {
    case SoftResetType:
        return u"SoftReset";
    case HardResetType:
        return u"HardReset";
    case WipeResetType:
        return u"WipeReset";
    default:
        return u"UnknownReset";
    }
}

namespace DevSpec {

bool ResetDevice(int resetType) {
    DeviceSpecific* device = GetDevice();
    if (!device) {
        LogError(u"DevSpec::ResetDevice: Old logic is used to reset this device.");
        LogError(u"Info: ResetType [%s]", GetResetTypeName(resetType));
        return false;
    }
    bool result = device->Reset(resetType);
    if (!result)
        LogEvent(u"DevSpec::ResetDevice: dev->Reset return false. deviceId[%d]", GetDeviceId());
    delete device;
    return result;
}

} // namespace DevSpec
