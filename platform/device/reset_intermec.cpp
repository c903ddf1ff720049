// The Intermec reset classes: ITC50's boot calls (0 = success), the CN50's
// clean-boot file, and the SmartSystems boot command.
#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"

namespace {

using ItcFn = int (*)();
using ItcssSetFn = HRESULT (*)(LPCWSTR xml, LPWSTR result, DWORD* size, DWORD timeout);

constexpr int kItcDeviceCV60 = 8;
constexpr DWORD kItcssTimeout = 3000;

ItcFn ItcFunction(HMODULE library, LPCWSTR name) {
    return reinterpret_cast<ItcFn>(GetProcAddress(library, name));
}

bool ItcWarmBoot(HMODULE library) {
    ItcFn warmBoot = ItcFunction(library, u"ITCWarmBoot");
    return warmBoot && warmBoot() == 0;
}

// A cold boot (a warm one on a CV60); when it returns an error, the clean-boot
// request and the HAL's reboot.
bool ItcHardReset(HMODULE library) {
    ItcFn warmBoot = ItcFunction(library, u"ITCWarmBoot");
    ItcFn coldBoot = ItcFunction(library, u"ITCColdBoot");
    if (!warmBoot || !coldBoot) return false;
    ItcFn deviceType = ItcFunction(library, u"ITCGetDeviceType");
    if (!deviceType) return false;
    ItcFn boot = coldBoot;
    if (deviceType() == kItcDeviceCV60) {
        LogError(u"Intermec CV60 : using warm boot...");
        boot = warmBoot;
    }
    if (boot() == 0) return true;
    RequestCleanBoot();
    return KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr) != FALSE;
}

constexpr WCHAR kSmartSystemsFolder[] = u"\\SmartSystems\\SSConfigDir";
constexpr WCHAR kCleanBootFile[] = u"\\SmartSystems\\SSConfigDir\\CleanBoot.xml";
constexpr WCHAR kCleanBootXml[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  u"<DevInfo Action=\"Set\">"
                                  u"<Subsystem Name=\"SS_Client\">"
                                  u"\t<Group Name=\"Command\">"
                                  u"\t\t<Field Name=\"Boot\">Clean</Field>"
                                  u"\t</Group>"
                                  u"</Subsystem>"
                                  u"</DevInfo>";

} // namespace

IntermecDeviceSpecific::IntermecDeviceSpecific() : DefaultDeviceSpecific(u"ITC50.dll") {
    ResetTrace trace(u"Reset :IntermecDeviceSpecific", 0);
}

bool IntermecDeviceSpecific::SoftReset() {
    ResetTrace trace(u"Reset :IntermecDeviceSpecific::SoftReset", SoftResetType);
    return ItcWarmBoot(m_hLibrary);
}

bool IntermecDeviceSpecific::HardReset() {
    ResetTrace trace(u"Reset :IntermecDeviceSpecific::HardReset", HardResetType);
    return ItcHardReset(m_hLibrary);
}

IntermecCN50DeviceSpecific::IntermecCN50DeviceSpecific() : DefaultDeviceSpecific(u"ITC50.dll") {
    ResetTrace trace(u"Reset :IntermecCN50DeviceSpecific", 0);
}

bool IntermecCN50DeviceSpecific::SoftReset() {
    ResetTrace trace(u"Reset :IntermecCN50DeviceSpecific::SoftReset", SoftResetType);
    return ItcWarmBoot(m_hLibrary);
}

bool IntermecCN50DeviceSpecific::HardReset() {
    ResetTrace trace(u"Reset :IntermecCN50DeviceSpecific::HardReset", HardResetType);
    return ItcHardReset(m_hLibrary);
}

// The SmartSystems client reads the file at its next start and clean-boots
// the device; nothing restarts now.
bool IntermecCN50DeviceSpecific::WipeReset() {
    ResetTrace trace(u"Reset :IntermecCN50DeviceSpecific::WipeReset", WipeResetType);
    DWORD attributes = GetFileAttributes(kSmartSystemsFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        LogError(u"Intermec \\SmartSystems\\SSConfigDir not found.");
        return false;
    }
    char utf8[1024] = {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, kCleanBootXml, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    FILE* file = _wfopen(kCleanBootFile, u"w");
    if (!file) return false;
    if (length > 1) fwrite(utf8, 1, static_cast<size_t>(length - 1), file);
    fclose(file);
    return true;
}

IntermecSmartSystemSpecific::IntermecSmartSystemSpecific()
    : DefaultDeviceSpecific(u"ITCSSApi.dll") {
    ResetTrace trace(u"Reset :IntermecSmartSystemSpecific", 0);
}

bool IntermecSmartSystemSpecific::HardReset() {
    ResetTrace trace(u"Reset :IntermecSmartSystemSpecific::HardReset", HardResetType);
    return IntermecXMLBoot(u"Cold") == 0;
}

bool IntermecSmartSystemSpecific::WipeReset() {
    ResetTrace trace(u"Reset :IntermecSmartSystemSpecific::WipeReset", WipeResetType);
    return IntermecXMLBoot(u"Clean") == 0;
}

HRESULT IntermecSmartSystemSpecific::IntermecXMLBoot(LPCWSTR value) {
    auto setW = reinterpret_cast<ItcssSetFn>(Lookup(u"ITCSSSetW"));
    if (!setW) {
        LogError(u"fail to find function ITCSSSetW");
        return E_FAIL;
    }
    CString xml = u"<Subsystem Name=\"SS_Client\">\r\n<Group Name=\"Command\">\r\n"
                  u"<Field Name=\"Boot\">";
    xml += value;
    xml += u"</Field>\r\n</Group></Subsystem>\r\n";
    WCHAR result[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    HRESULT hr = setW(xml, result, &size, kItcssTimeout);
    if (hr < 0) LogError(u"ITCSSSetW for %s boot failed, error = 0x%8X", value, hr);
    LogEvent(u"IntermecDeviceSpecific IntermecXMLBoot: ITCSSSetW returned = %08x", hr);
    return hr;
}
