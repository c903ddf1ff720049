// Test helpers of the registry handlers: the device's registry prepared and
// read back with cedev (its own text format), and the project's
// "AygShell.dll" whose QueryPolicy answers as a test chooses.
#pragma once

#include "ce/ce.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace dm_testing {

inline std::string Cedev(const std::string& args) {
    std::string cmd =
        std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

inline std::string DeviceRoot() {
    return ce::DeviceRoot().string();
}

// Applies cedev registry text to the device.
inline void PrepareRegistry(const std::string& text) {
    std::filesystem::path file = ce::DeviceRoot() / "prepare.txt";
    std::ofstream(file) << text;
    Cedev("reg import '" + DeviceRoot() + "' '" + file.string() + "'");
    std::filesystem::remove(file);
}

inline std::string DumpRegistry(const std::string& key) {
    return Cedev("reg dump '" + DeviceRoot() + "' '" + key + "'");
}

// The project's "AygShell.dll" installed with cedev, its policy 4123 set to
// value; ForgetTwoTierState makes the server ask it again.
inline bool InstallQueryPolicy(unsigned value) {
    std::string root = "'" + DeviceRoot() + "'";
    return Cedev("install " + root + " AygShell.dll").empty() &&
           Cedev("profile set " + root + " AygShell Policy4123 " + std::to_string(value)).empty();
}

} // namespace dm_testing
