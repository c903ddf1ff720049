// Reading the log file of a fresh device.
#pragma once

#include "ce/testing/fresh_device.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace platform_testing {

inline std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string LogText(const ce::testing::FreshDevice& device) {
    return ReadHostFile(device.Fs() / "EnrolAgent.log");
}

// Lines without their CR LF.
inline std::vector<std::string> LogLines(const ce::testing::FreshDevice& device) {
    std::vector<std::string> lines;
    std::string text = LogText(device);
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    return lines;
}

} // namespace platform_testing
