// The fuzz input as a file of the fuzz process's device root.
#pragma once

#include "ssh/testing/fuzz_device_root.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

inline const char* FuzzKeyFile(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = [] {
        std::filesystem::path fs = std::filesystem::path(fuzz_root::Dir()) / "fs";
        std::filesystem::create_directories(fs);
        return fs / "fuzz.key";
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return "\\fuzz.key";
}
