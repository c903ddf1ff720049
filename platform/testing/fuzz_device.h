// The device a fuzz target of the platform layer or above runs on: the fuzz
// process's device in memory (ce/testing/fuzz_device.h) with a log that
// formats every line and keeps none. A failed read logs a line, and the log
// file's open, append and close through the device's file calls cost more
// than the input under test.
#pragma once

#include "platform/log.h"
#include "platform/named_lock.h"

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

// The device makes a named object's record (a mapped file of its own) on
// every open that finds no handle to it in the process: an input taking a
// named lock a few times paid for that many maps and unmaps. A handle kept
// for the process keeps the record, so each take finds it; the lock is taken
// and released as before.
inline void KeepNamedLockRecord(LPCWSTR name) {
    // Never closed: the device's table of named objects holds it to the end.
    CreateMutex(nullptr, FALSE, name);
}

// The INI cache opens a file's named lock with the file's profile, which an
// input drops at its end.
inline void KeepFileLockRecord(LPCWSTR path) {
    KeepNamedLockRecord(NamedLockNameForFile(path));
}

} // namespace platform_testing
