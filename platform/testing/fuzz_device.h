// The device a fuzz target of the platform layer or above runs on: the fuzz
// process's device in memory (ce/testing/fuzz_device.h) with a log that
// formats every line and keeps none. A failed read logs a line, and the log
// file's open, append and close through the device's file calls cost more
// than the input under test.
#pragma once

#include "platform/log.h"

#include "ce/ce.h"
#include "ce/testing/fuzz_device.h"

#include <filesystem>

namespace platform_testing {

// The root's folder; the same on every call.
inline const std::filesystem::path& UseFuzzDevice() {
    static const std::filesystem::path& root = []() -> const std::filesystem::path& {
        g_pfnLogSink = [](LPCWSTR) {};
        return ce::testing::UseFuzzDevice();
    }();
    return root;
}

// The device's file system folder ("<root>/fs").
inline std::filesystem::path FuzzDeviceFs() {
    return UseFuzzDevice() / "fs";
}

} // namespace platform_testing
