// Bootstrap settings on the current device root, as a device is shipped:
// "FWBootstrap.ini" in a folder of the device, or the registry key.
#pragma once

#include "ce/ce.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Runs the build's cedev with these arguments; its exit status.
inline int Cedev(const std::string& args) {
    std::string cmd =
        std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// One server on loopback where nothing listens.
inline const std::string kPlainBootstrapIni = "[Connection]\r\n"
                                              "DeploySvr1=127.0.0.1:9\r\n"
                                              "[Info]\r\n"
                                              "SiteName=Harbour\r\n"
                                              "Method=87\r\n";

inline std::filesystem::path DeviceFs() {
    const char* root = std::getenv("TAGSTAGE_DEVICE_ROOT");
    return std::filesystem::path(root ? root : "./device") / "fs";
}

// folder: below the device's fs/ ("IPSM" or "Quillfern").
inline void PlaceBootstrapFile(const std::string& text = kPlainBootstrapIni,
                               const std::string& folder = "IPSM") {
    std::filesystem::path dir = DeviceFs() / folder;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "FWBootstrap.ini", std::ios::binary) << text;
}

// The values of "...\Bootstrap", all text.
inline void SetBootstrapKey(const std::vector<std::pair<std::u16string, std::u16string>>& values) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Bootstrap",
                   0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    for (const auto& [name, text] : values)
        RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

} // namespace e2e
