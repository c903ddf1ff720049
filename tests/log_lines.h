// The program's log as the end-to-end tests read it.
#pragma once

#include "tests/program_runner.h"

#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace e2e {

struct LogLine {
    std::string text;  // the whole line without CR LF
    double seconds;    // device local time of the line
    std::string level; // DEBUG, EVENT, WARNING, ERROR
    std::string message;
};

inline const std::regex& LineLayout() {
    static const std::regex layout(
        R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\(0x[0-9a-f]{8}\): )"
        R"(\t(DEBUG|EVENT|WARNING|ERROR): (.*))");
    return layout;
}

// Every line of the file; a line that breaks the layout gets level "".
inline std::vector<LogLine> ReadLog(const std::filesystem::path& file) {
    std::vector<LogLine> lines;
    std::string text = ReadFile(file);
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        LogLine line;
        line.text = text.substr(start, at - start);
        start = at + 2;
        std::smatch m;
        if (std::regex_match(line.text, m, LineLayout())) {
            std::tm tm = {};
            tm.tm_year = std::stoi(m[1]) - 1900;
            tm.tm_mon = std::stoi(m[2]) - 1;
            tm.tm_mday = std::stoi(m[3]);
            tm.tm_hour = std::stoi(m[4]);
            tm.tm_min = std::stoi(m[5]);
            tm.tm_sec = std::stoi(m[6]);
            line.seconds = static_cast<double>(timegm(&tm)) + std::stoi(m[7]) / 1000.0;
            line.level = m[8];
            line.message = m[9];
        }
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<LogLine> LinesWith(const std::vector<LogLine>& lines,
                                      const std::string& message) {
    std::vector<LogLine> found;
    for (const LogLine& line : lines)
        if (line.message.find(message) != std::string::npos) found.push_back(line);
    return found;
}

inline const char kAttempt[] = "SCC::Connect: Failed to connect to servers";

} // namespace e2e
