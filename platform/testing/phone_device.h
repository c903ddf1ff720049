// Test helper: puts the fake phone libraries (built beside the platform/net
// tests, see platform/net/CMakeLists.txt) into a device's "\Windows".
#pragma once

#include "ce/testing/fresh_device.h"

#include <filesystem>
#include <string>
#include <vector>

namespace platform_testing {

inline std::filesystem::path FakePhoneLibrary(const std::string& name) {
    return std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / "fakes" / "phone" / name;
}

// names: "Coredll.dll", "CellCore.dll", "sms.dll".
inline void InstallFakePhone(const ce::testing::FreshDevice& device,
                             const std::vector<const char*>& names) {
    std::filesystem::create_directories(device.Fs() / "Windows");
    for (const char* name : names)
        std::filesystem::copy_file(FakePhoneLibrary(name), device.Fs() / "Windows" / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace platform_testing
