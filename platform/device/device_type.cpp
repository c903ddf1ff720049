#include "platform/device/device_type.h"

#include "platform/device/device_detect.h"
#include "platform/log.h"

#include <filesystem>
#include <mutex>

const DeviceTableRow OemDeviceTable[42] = {
    {u"nec mobilepro series", -1, DetectNecMobilePro, 0},
    {u"jornada 720", 101, nullptr, 0},
    {u"nec", -1, DetectNecColor, 0},
    {u"juniper systems", -1, DetectJuniperAllegro, 0},
    {u"sharp s01sh", 110, nullptr, 0},
    {u"ix100x", -1, DetectIx100xQ200, 0},
    {u"diagnostic instruments", -1, DetectDi400, 0},
    {u"h3800", 1, nullptr, 0},
    {u"j670", 2, nullptr, 0},
    {u"arnoldv trizeps platform", 102, nullptr, 0},
    {u"mobic", 105, nullptr, 0},
    {u"motorola mpx", -1, DetectMotorolaMpx, 0},
    {u"hp ipaq", 114, nullptr, 0},
    {u"sgh-i320", 117, nullptr, 0},
    {u"sgh-i607", 118, nullptr, 0},
    {u"motoq", 119, nullptr, 0},
    {u"hewlett-packard", -1, DetectHpNorthstar, 0},
    {u"palm", 121, nullptr, 0},
    {u"treo", -1, DetectTreoSmartphone, 0},
    {u"janam_xg100", 123, nullptr, 0},
    {u"monahans", -1, DetectLxeMonahans, 0},
    {u"venture", -1, DetectLxeVenture, 0},
    {u"di225pq", 103, nullptr, 0},
    {u"di225p/d", 103, nullptr, 0},
    {u"di-225 is", 104, nullptr, 0},
    {u"7300", 107, nullptr, 0},
    {u"7400", 106, nullptr, 0},
    {u"tecla", 108, nullptr, 0},
    {u"m8050", 137, nullptr, 0},
    {u"61qv. quillfern", 134, DetectQuillfernRndis, 0},
    {u"quillfern, inc", 134, DetectQuillfernRndis, 0},
    {u"52r, Quillfern", 134, DetectQuillfernRndis, 0},
    {u"trizeps-iv", 135, DetectAcdDevice, 0},
    {u"texas instruments", 139, nullptr, 0},
    {u"micronet", 139, nullptr, 1},
    {u"darvo 4862", 142, nullptr, 0},
    {u"darvo brennick", 130, nullptr, 1},
    {u"2951. quillfern", 141, nullptr, 0},
    {u"M3ORANGE", 143, DetectM3, 0},
    {u"lxe", 145, DetectLxePocketPC, 0},
    {u"ia32", 126, DetectLxeIa32, 0},
    // The OEM text itself identifies this model; no library of that name
    // exists to probe.
    {u"intermec cn50", 147, nullptr, 0},
};

const DeviceTableRow LibDeviceTable[5] = {
    {u"ITCSSApi.dll", 136, DetectWindowsFile, 0},
    {u"ITC50.dll", 128, DetectLibraryLoadable, 0},
    {u"DirectClb.dll", 138, DetectLibraryLoadable, 0},
    {u"jt_lib.dll", 140, DetectLibraryLoadable, 0},
    {u"AirBeam.dll", 146, DetectLibraryLoadable, 0},
};

namespace {

int Candidate(const DeviceInfo& info, const DeviceTableRow& row) {
    return row.Detect ? row.Detect(info, row) : row.Type;
}

} // namespace

int GetDeviceIdByEnumImpl(const DeviceInfo& info) {
    CString lower = info.Oem;
    lower.MakeLower();
    for (const DeviceTableRow& row : OemDeviceTable) {
        bool match = row.Match == 0 ? info.Oem.CompareNoCase(row.Pattern) == 0
                                    : lower.Find(row.Pattern) >= 0;
        if (!match) continue;
        int type = Candidate(info, row);
        if (type != -1) {
            LogEvent(u"GetDeviceIdByEnumImpl: DeviceType detected. Type[%d]", type);
            return type;
        }
    }
    return -1;
}

int GetDeviceIdByLibImpl(const DeviceInfo& info) {
    for (const DeviceTableRow& row : LibDeviceTable) {
        int type = Candidate(info, row);
        if (type != -1) {
            LogEvent(u"GetDeviceIdByLibImpl:DeviceType detected. Type[%d]", type);
            return type;
        }
    }
    return -1;
}

namespace {

int DetectDeviceType() {
    DeviceInfo info;
    GetDeviceInformation(info);
    int type = GetDeviceIdByEnumImpl(info);
    if (type == -1) type = GetDeviceIdByLibImpl(info);
    if (type == -1) {
        type = DeviceType::Unknown;
        LogEvent(u"WARNING: DeviceId not detected. User reset acording to the OS");
        LogEvent(u"WARNING: Details: Oem[%s], Platform[%s], Name[%s], OsVersion[%d]",
                 static_cast<LPCWSTR>(info.Oem), static_cast<LPCWSTR>(info.Platform),
                 static_cast<LPCWSTR>(info.Name), info.OsVersion);
    }
    return type;
}

// A device does not change type; the cache belongs to the device root it was
// detected on.
std::mutex g_cacheLock;
int g_cachedType = -1;
std::filesystem::path g_cachedRoot;

} // namespace

int GetDeviceId() {
    std::filesystem::path root = ce::DeviceRoot();
    {
        std::lock_guard<std::mutex> lock(g_cacheLock);
        if (g_cachedType != -1 && g_cachedRoot == root) return g_cachedType;
    }
    int type = DetectDeviceType();
    std::lock_guard<std::mutex> lock(g_cacheLock);
    g_cachedType = type;
    g_cachedRoot = root;
    return type;
}

void SetDeviceIdForTest(int type) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    g_cachedType = type;
    g_cachedRoot = ce::DeviceRoot();
}
