// The log file a device root keeps (fs/EnrolAgent.log), read back from the
// host after the code under test wrote it. Lines seen in memory while this
// process logs are in log_capture.h.
#pragma once

#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"

#include <string>
#include <vector>

namespace platform_testing {

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

inline std::filesystem::path LogFile(const ce::testing::FreshDevice& device) {
    return device.Fs() / "EnrolAgent.log";
}

inline std::string LogText(const ce::testing::FreshDevice& device) {
    return ReadHostFile(LogFile(device));
}

// The lines of a log text without their CR LF; a last line without one is
// still being written and left out.
inline std::vector<std::string> SplitLogLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    return lines;
}

inline std::vector<std::string> LogLines(const ce::testing::FreshDevice& device) {
    return SplitLogLines(LogText(device));
}

// How many lines of the device's log file hold text.
inline int LogFileCount(const ce::testing::FreshDevice& device, const std::string& text) {
    int n = 0;
    for (const std::string& line : LogLines(device))
        n += line.find(text) != std::string::npos;
    return n;
}

inline bool LogFileHas(const ce::testing::FreshDevice& device, const std::string& text) {
    return LogFileCount(device, text) > 0;
}

} // namespace platform_testing
