// The layout of one log line, checked by hand (std::regex trips the
// sanitizer build's warnings).
#pragma once

#include <cctype>
#include <string>

namespace platform_testing::log_layout {

// Fields of a line that has the layout.
struct Parsed {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::string level;
    std::string message;
};

// "YYYY/MM/DD hh:mm:ss.mmm(0x%08x): \tLEVEL: message"
inline bool Parse(const std::string& line, Parsed* out) {
    const std::string shape = "dddd/dd/dd dd:dd:dd.ddd(0xhhhhhhhh): \t";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = line[i];
        if (shape[i] == 'd') {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        } else if (shape[i] == 'h') {
            if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
        } else if (c != shape[i]) {
            return false;
        }
    }
    std::string rest = line.substr(shape.size());
    for (const char* level : {"DEBUG", "EVENT", "WARNING", "ERROR"}) {
        std::string word = std::string(level) + ": ";
        if (rest.compare(0, word.size(), word) != 0) continue;
        if (out) {
            out->year = std::stoi(line.substr(0, 4));
            out->month = std::stoi(line.substr(5, 2));
            out->day = std::stoi(line.substr(8, 2));
            out->hour = std::stoi(line.substr(11, 2));
            out->minute = std::stoi(line.substr(14, 2));
            out->second = std::stoi(line.substr(17, 2));
            out->millis = std::stoi(line.substr(20, 3));
            out->level = level;
            out->message = rest.substr(word.size());
        }
        return true;
    }
    return false;
}

} // namespace platform_testing::log_layout
