// The fuzz input as a file of a device root beside the fuzzer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

inline const char* FuzzKeyFile(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = [] {
        std::filesystem::path root = std::filesystem::absolute("fuzz-device");
        std::filesystem::create_directories(root / "fs");
        setenv("TAGSTAGE_DEVICE_ROOT", root.c_str(), 1);
        return root / "fs" / "fuzz.key";
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return "\\fuzz.key";
}
