#include "platform/device/device_detect.h"

#include "platform/log.h"
#include "platform/reg.h"
#include "platform/shell/shell_folder.h"

namespace {

bool Is(const CString& text, LPCWSTR expected) {
    return text.CompareNoCase(expected) == 0;
}

// Probed for presence only: loaded and unloaded at once.
bool Loadable(LPCWSTR name) {
    HMODULE module = LoadLibrary(name);
    if (!module) return false;
    FreeLibrary(module);
    return true;
}

CString RegString(LPCWSTR keyPath, LPCWSTR name) {
    CString value;
    CReg key;
    if (key.Open(keyPath, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) key.QueryStringValue(name, value);
    return value;
}

} // namespace

int DetectNecMobilePro(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"jupiter") && Is(info.Name, u"nec version 2.1")
               ? DeviceType::NecJupiter
               : DeviceType::NecMobilePro;
}

int DetectNecColor(const DeviceInfo& info, const DeviceTableRow&) {
    if (!Is(info.Platform, u"jupiter")) return 0;
    HDC dc = GetDC(nullptr);
    int colors = GetDeviceCaps(dc, NUMCOLORS);
    ReleaseDC(nullptr, dc);
    LogEvent(u"CheckNecMobilePro NumOfColors=%d", colors);
    return colors == 65536 ? DeviceType::NecMobileProColor : 0;
}

int DetectJuniperAllegro(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"allegro cx") && Is(info.Name, u"nec mobilepro 900")
               ? DeviceType::NecMobilePro900
               : DeviceType::NecMobilePro;
}

int DetectIx100xQ200(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"q200") ? DeviceType::Ix100xQ200 : -1;
}

int DetectDi400(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"di-400") ? DeviceType::Di400 : -1;
}

int DetectMotorolaMpx(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"pocketpc") ? DeviceType::MotorolaMpx : -1;
}

int DetectHpNorthstar(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"northstar platform") ? DeviceType::HpNorthstar : -1;
}

int DetectTreoSmartphone(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"smartphone") ? DeviceType::TreoSmartphone : -1;
}

int DetectLxeMonahans(const DeviceInfo& info, const DeviceTableRow&) {
    if (Is(info.Platform, u"wince")) return DeviceType::LxeMx9;
    return Loadable(u"LXEAPI.dll") ? DeviceType::Lxe : -1;
}

int DetectLxeVenture(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"windows ce") && Loadable(u"LXEAPI.dll") ? DeviceType::LxeTecton : -1;
}

int DetectQuillfernRndis(const DeviceInfo& info, const DeviceTableRow&) {
    if (!Is(info.Oem, u"Quillfern, Inc") && !Is(info.Oem, u"61QV. Quillfern") &&
        !Is(info.Oem, u"52r, Quillfern"))
        return -1;
    CString product = RegString(u"Drivers\\USB\\FunctionDrivers\\RNDIS", u"Product");
    // A model name at the very start does not count.
    if (product.Find(u"61QV") > 0 || product.Find(u"52r") > 0) return DeviceType::Quillfern61QV;
    return -1;
}

int DetectAcdDevice(const DeviceInfo&, const DeviceTableRow&) {
    return RegString(u"ACD", u"Device").IsEmpty() ? -1 : DeviceType::AceCe;
}

int DetectM3(const DeviceInfo&, const DeviceTableRow&) {
    if (Loadable(u"System.dll") || Loadable(u"\\Flash Disk\\System.dll"))
        return DeviceType::M3Orange;
    return Loadable(u"CEDDK.DLL") ? DeviceType::M3 : -1;
}

int DetectLxePocketPC(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"pocketpc") || Loadable(u"LXEAPI.dll") ? DeviceType::LxePocketPC : -1;
}

int DetectLxeIa32(const DeviceInfo& info, const DeviceTableRow&) {
    return Is(info.Platform, u"ia32") || Loadable(u"LXEAPI.dll") ? DeviceType::Lxe : -1;
}

int DetectLibraryLoadable(const DeviceInfo&, const DeviceTableRow& row) {
    return Loadable(row.Pattern) ? row.Type : -1;
}

int DetectWindowsFile(const DeviceInfo&, const DeviceTableRow& row) {
    WCHAR folder[MAX_PATH];
    GetSpecialFolderPath(folder, CSIDL_WINDOWS, u"\\windows", nullptr);
    CString path = CString(folder) + u"\\" + row.Pattern;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE) return -1;
    FindClose(find);
    return row.Type;
}
