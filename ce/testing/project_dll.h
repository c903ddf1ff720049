// Test helper: one of the optional libraries the project builds (in the
// build's dlls folder) copied into a test device's "\Windows".
#pragma once

#include "ce/testing/fresh_device.h"

#include <filesystem>
#include <string>

namespace ce::testing {

inline void InstallProjectDll(const FreshDevice& device, const std::string& name) {
    std::filesystem::create_directories(device.Fs() / "Windows");
    std::filesystem::copy_file(std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / "dlls" / name,
                               device.Fs() / "Windows" / name,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace ce::testing
