// Temporary folders and files of tests, under $TMPDIR as the host's own
// tools make them (/tmp when it is unset or empty), so that a run can be
// pointed at a disk of its choice.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ce::testing {

inline std::filesystem::path TempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::path(dir && *dir ? dir : "/tmp");
}

// A new folder TempRoot()/<prefix>XXXXXX of this user alone; empty when it
// cannot be made.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::string tmpl = (TempRoot() / (prefix + "XXXXXX")).string();
    const char* dir = ::mkdtemp(tmpl.data());
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// A new empty file TempRoot()/<prefix>XXXXXX; empty when it cannot be made.
inline std::filesystem::path MakeTempFile(const std::string& prefix) {
    std::string tmpl = (TempRoot() / (prefix + "XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return {};
    ::close(fd);
    return tmpl;
}

} // namespace ce::testing
