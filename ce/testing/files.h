// Small helpers for the files tests.
#pragma once

#include "ce/ce.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace files_test {

inline void WriteHost(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadHost(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes text to a device file (CREATE_ALWAYS); true on success.
inline bool PutFile(LPCWSTR path, const std::string& text) {
    HANDLE h =
        CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    CloseHandle(h);
    return ok;
}

} // namespace files_test
