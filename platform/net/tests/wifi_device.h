// Test helper: a device with the project's Wi-Fi libraries and a wireless
// adapter in range of some networks (docs/device-root-wifi.md).
#pragma once

#include "ce/ce.h"
#include "ce/net/wifi_state.h"
#include "ce/testing/fresh_device.h"
#include "platform/testing/phone_device.h"

#include <filesystem>
#include <string>
#include <vector>

namespace wifi_testing {

inline std::filesystem::path ProjectDll(const std::string& name) {
    return std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / "dlls" / name;
}

// names: "wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll".
inline void InstallDlls(const ce::testing::FreshDevice& device,
                        const std::vector<const char*>& names) {
    std::filesystem::create_directories(device.Fs() / "Windows");
    // A copy beside it renamed over the old file: a library a thread still
    // has loaded keeps its mapping instead of being rewritten under it.
    for (const char* name : names) {
        std::filesystem::path target = device.Fs() / "Windows" / name;
        std::filesystem::path part = target;
        part += ".part";
        std::filesystem::copy_file(ProjectDll(name), part,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(part, target);
    }
}

// One wireless adapter "WLAN1" with Office, Lab and Guest in range; all
// three libraries and the fake CellCore; with radios, the Wi-Fi radio off and
// the phone on (without, the adapter library's state is the radio's).
inline void SetUpWifiDevice(const ce::testing::FreshDevice& device, bool radios = true) {
    InstallDlls(device, {"wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll"});
    platform_testing::InstallFakePhone(device, {"CellCore.dll"});
    ce::ProfileSet("Adapters", "Count", "2");
    ce::ProfileSet("Adapter1", "Name", "USB Cable:");
    ce::ProfileSet("Adapter2", "Name", "WLAN1");
    ce::ProfileSet("Adapter2", "Wireless", "1");
    ce::ProfileSet("Adapter2", "Ip", "10.0.0.9");
    ce::ProfileSet("Adapter2", "BssidList",
                   "00:11:22:33:44:01/-70/Lab/1|00:11:22:33:44:02/-55/Office/1|"
                   "00:11:22:33:44:03/-80/Guest/0");
    if (!radios) return;
    ce::ProfileSet("Radios", "Wifi", "0");
    ce::ProfileSet("Radios", "Phone", "1");
}

inline ce::WirelessInterface Wlan1() {
    return {"Adapter2", "WLAN1"};
}

inline std::string SsidOf(const WZC_WLAN_CONFIG& r) {
    return std::string(reinterpret_cast<const char*>(r.Ssid.Ssid), r.Ssid.SsidLength);
}

inline std::vector<std::string> PreferredSsids() {
    std::vector<std::string> out;
    for (const WZC_WLAN_CONFIG& r : ce::PreferredList("Adapter2"))
        out.push_back(SsidOf(r));
    return out;
}

// Key material as the WZC service reads it (the program scrambles it).
inline std::vector<BYTE> ClearKey(const WZC_WLAN_CONFIG& r) {
    std::vector<BYTE> key;
    for (ULONG i = 0; i < r.KeyLength && i < WZCCTL_MAX_WEPK_MATERIAL; ++i)
        key.push_back(r.KeyMaterial[i] ^ kWzcKeyMaterialPattern[(7 * i) % 13]);
    return key;
}

} // namespace wifi_testing
