// A device root of its own for a fuzz run, memory-backed when the host has
// one (else under $TMPDIR): the readers log their refusals to the program log, a file there.
#pragma once

#include "ce/testing/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

inline void UseFuzzDeviceRoot() {
    // Never destroyed, so the clean-up at exit still has it.
    static const std::filesystem::path* root = [] {
        std::filesystem::path p;
        if (std::filesystem::is_directory("/dev/shm")) {
            std::string tmpl = "/dev/shm/tagstage-fuzz-XXXXXX";
            if (::mkdtemp(tmpl.data())) p = tmpl;
        }
        if (p.empty()) p = ce::testing::MakeTempFolder("tagstage-fuzz-");
        std::filesystem::create_directories(p / "fs");
        ::setenv("TAGSTAGE_DEVICE_ROOT", p.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*root, ec);
        });
        return new std::filesystem::path(p);
    }();
}
