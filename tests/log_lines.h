// The program's log file on a device root as the end-to-end tests read it,
// each line split into the fields of its layout.
#pragma once

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "platform/testing/device_log.h"
#include "platform/testing/log_layout.h"
#include "tests/program_runner.h"

#include <ctime>
#include <string>
#include <vector>

namespace e2e {

using platform_testing::LogFile;
using platform_testing::ReadHostFile;

struct LogLine {
    std::string text;  // the whole line without CR LF
    double seconds;    // device local time of the line
    std::string level; // DEBUG, EVENT, WARNING, ERROR
    std::string message;
};

// Every line of the file; a line that breaks the layout gets level "".
inline std::vector<LogLine> ReadLog(const std::filesystem::path& file) {
    std::vector<LogLine> lines;
    for (const std::string& text : platform_testing::SplitLogLines(ReadHostFile(file))) {
        LogLine line;
        line.text = text;
        platform_testing::log_layout::Parsed p;
        if (platform_testing::log_layout::Parse(line.text, &p)) {
            std::tm tm = {};
            tm.tm_year = p.year - 1900;
            tm.tm_mon = p.month - 1;
            tm.tm_mday = p.day;
            tm.tm_hour = p.hour;
            tm.tm_min = p.minute;
            tm.tm_sec = p.second;
            line.seconds = static_cast<double>(timegm(&tm)) + p.millis / 1000.0;
            line.level = p.level;
            line.message = p.message;
        }
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<LogLine> ReadLog(const ce::testing::FreshDevice& device) {
    return ReadLog(LogFile(device));
}

inline std::vector<LogLine> LinesWith(const std::vector<LogLine>& lines,
                                      const std::string& message) {
    std::vector<LogLine> found;
    for (const LogLine& line : lines)
        if (line.message.find(message) != std::string::npos) found.push_back(line);
    return found;
}

// Some line of the device's log file has the level and holds text.
inline bool LogFileHas(const ce::testing::FreshDevice& device, const std::string& level,
                       const std::string& text) {
    for (const LogLine& line : LinesWith(ReadLog(device), text))
        if (line.level == level) return true;
    return false;
}

// One line per connect attempt to a server entry.
inline const char kAttempt[] = "Connecting to DS at: ";
// One line per pass that found no server in the primary lists (a DEBUG
// line: the device's "Log" value must be on).
inline const char kPass[] = "SCC: Try the backup server list";

// The application key's "Log" value, read at every pass: DEBUG lines on.
inline void EnableDebugLog() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Quillfern\\Remote Tidewarden", 0, nullptr,
                   0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    RegSetValueEx(key, u"Log", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4);
    RegCloseKey(key);
}

} // namespace e2e
