// Test helpers of the registry handlers: the device's registry prepared and
// read back with cedev (its own text format), and a fake "AygShell.dll"
// whose QueryPolicy answers as a test chooses.
#pragma once

#include "ce/ce.h"
#include "ce/testing/shared_object.h"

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

// "AygShell.dll" in the Windows folder whose QueryPolicy gives value and
// result; ForgetTwoTierState makes the server ask it again.
inline bool InstallQueryPolicy(unsigned value, unsigned result = 0) {
    std::string source = "unsigned QueryPolicy(unsigned id, unsigned* value) {\n"
                         "    if (id != 4123) return 0x80070057u;\n"
                         "    *value = " +
                         std::to_string(value) + "u;\n    return " + std::to_string(result) +
                         "u;\n}\n";
    return ce::testing::BuildSharedObject(ce::DeviceFsRoot() / "Windows" / "AygShell.dll", source);
}

} // namespace dm_testing
