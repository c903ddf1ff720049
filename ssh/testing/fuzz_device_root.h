// The device root of a fuzz process: one folder on a memory file system
// (the temporary folder when there is none), made at the first call, named in
// TAGSTAGE_DEVICE_ROOT and removed at exit. What a target writes there
// costs no disk work, and no folder is left where the fuzzer runs. The log
// formats every line and hands it to a sink that keeps none: the log file's
// open, append and close for each line, through the device's file calls,
// were half the work of a target whose parser logs each refusal. The root
// holds an empty profile.ini, which reads as none: the device looks at the
// profile for most file calls and log lines, and on a memory file system a
// name that is missing is looked up afresh every time (it keeps no entry
// for it), about three times the cost of a look at a file that is there.
#pragma once

#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzz_root {

// The folder; a process that can make none stops, as every target needs it.
inline const std::string& Dir() {
    // Never destroyed: the exit handler still reads it.
    static const std::string* dir = [] {
        auto* made = new std::string;
        std::error_code ec;
        std::string tmp = std::filesystem::temp_directory_path(ec).string();
        for (const std::string& base : {std::string("/dev/shm"), tmp.empty() ? "/tmp" : tmp}) {
            std::string pattern = base + "/tagstage-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data())) {
                *made = pattern;
                break;
            }
        }
        if (made->empty()) {
            std::perror("tagstage fuzz: no device root");
            std::abort();
        }
        ::setenv("TAGSTAGE_DEVICE_ROOT", made->c_str(), 1);
        int profile =
            ::open((*made + "/profile.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (profile >= 0) ::close(profile);
        g_pfnLogSink = [](LPCWSTR) {};
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

} // namespace fuzz_root
