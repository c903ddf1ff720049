// The fuzz input as a file of the fuzz process's device root. The file is
// opened once for the process and rewritten in place for each input (its
// bytes, then its length): a stream's open, truncation and close cost more
// than most inputs' parse.
#pragma once

#include "ssh/testing/fuzz_device_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

inline const char* FuzzKeyFile(const uint8_t* data, size_t size) {
    static const int fd = [] {
        std::filesystem::path fs = std::filesystem::path(fuzz_root::Dir()) / "fs";
        std::filesystem::create_directories(fs);
        int made = ::open((fs / "fuzz.key").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (made < 0) {
            std::perror("tagstage fuzz: no key file");
            std::abort();
        }
        return made;
    }();
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    return "\\fuzz.key";
}
