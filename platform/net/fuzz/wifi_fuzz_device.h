// The device the Wi-Fi fuzz targets run on: the fuzz process's device in
// memory with the project's Zero Config library, one wireless adapter and a
// fast clock.
#pragma once

#include "ce/ce.h"
#include "platform/testing/fuzz_device.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace wifi_fuzz {

inline void SetUpDevice(bool radios) {
    const std::filesystem::path& root = platform_testing::UseFuzzDevice();
    ::setenv("TAGSTAGE_CLOCK_SCALE", "100000", 1);
    std::filesystem::create_directories(root / "fs" / "Windows");
    const char* dlls[] = {"wzcsapi.dll", "ossvcs.dll"};
    for (int i = 0; i < (radios ? 2 : 1); ++i)
        std::filesystem::copy_file(std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / "dlls" /
                                       dlls[i],
                                   root / "fs" / "Windows" / dlls[i]);
    ce::ProfileSet("Adapters", "Count", "1");
    ce::ProfileSet("Adapter1", "Name", "WLAN1");
    ce::ProfileSet("Adapter1", "Wireless", "1");
    ce::ProfileSet("Adapter1", "BssidList", "00:11:22:33:44:01/-60/Office/1");
    if (radios) ce::ProfileSet("Radios", "Wifi", "1");
}

// Each input goes through the INI cache and its named locks, the profile and
// the log, some milliseconds a run: a run without a time limit of its own
// gets 30 seconds, whatever its run count.
inline void CapRunTime(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_total_time=", 16) == 0) return;
    static std::vector<char*> args;
    static char cap[] = "-max_total_time=30";
    args.assign(*argv, *argv + *argc);
    // Flags go before the corpus folders.
    args.insert(args.begin() + 1, cap);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
}

} // namespace wifi_fuzz
