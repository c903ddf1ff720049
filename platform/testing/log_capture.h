// The log lines this test process writes, seen in memory through the log's
// observer hook as "LEVEL: text" in UTF-8 (the latest 256 since the last
// Clear). The log file a device root keeps is read by device_log.h.
#pragma once

#include "platform/log.h"

#include "ce/ce.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace platform_testing {

namespace log_capture {

inline std::mutex& Lock() {
    static std::mutex m;
    return m;
}

inline std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
}

// Lines may come from any thread of the test.
inline void Observe(LPCWSTR level, LPCWSTR text) {
    std::lock_guard<std::mutex> guard(Lock());
    auto& s = Store();
    if (s.size() >= 256) s.erase(s.begin());
    s.push_back(ce::Utf16ToUtf8(ce::View(level)) + ": " + ce::Utf16ToUtf8(ce::View(text)));
}

// Starts capturing, without the lines seen so far.
inline void Clear() {
    g_pfnLogObserver = Observe;
    std::lock_guard<std::mutex> guard(Lock());
    Store().clear();
}

inline void Stop() {
    g_pfnLogObserver = nullptr;
}

inline std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(Lock());
    return Store();
}

} // namespace log_capture

// A whole line was logged, e.g. "ERROR: SC: Timed out reading".
inline bool Logged(const std::string& line) {
    auto lines = log_capture::Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool Logged(const std::u16string& line) {
    return Logged(ce::Utf16ToUtf8(line));
}

// How many lines hold part.
inline int LoggedCount(const std::string& part) {
    int n = 0;
    for (const auto& line : log_capture::Lines())
        n += line.find(part) != std::string::npos;
    return n;
}

inline bool LoggedPart(const std::string& part) {
    return LoggedCount(part) > 0;
}

// What follows prefix in each line that starts with it.
inline std::vector<std::string> LoggedAfter(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log_capture::Lines())
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// Every line, one per row, for a failure's message.
inline std::string AllLogged() {
    std::string all;
    for (const auto& l : log_capture::Lines())
        all += l + "\n";
    return all;
}

// Captures while it lives: a scope's or a fixture's own lines.
class LogCapture {
  public:
    LogCapture() { log_capture::Clear(); }
    ~LogCapture() { log_capture::Stop(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const { return log_capture::Lines(); }
    bool Has(const std::string& part) const { return LoggedPart(part); }
    int Count(const std::string& part) const { return LoggedCount(part); }
    void Clear() { log_capture::Clear(); }
};

} // namespace platform_testing
