#include "comm/log_seam.h"

#include "ce/format.h"
#include "ce/text.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Write(const char* level, const WCHAR* format, va_list args) {
    std::string line = std::string(level) + ce::Utf16ToUtf8(ce::FormatV(format, args));
    std::lock_guard<std::mutex> guard(g_lock);
    // Only the latest lines are kept, so a long run does not grow without end.
    if (g_lines.size() >= 256) g_lines.erase(g_lines.begin());
    g_lines.push_back(std::move(line));
}

} // namespace

#define LOG_SEAM(name, level)                                                                      \
    void name(const WCHAR* format, ...) {                                                          \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        Write(level, format, args);                                                                \
        va_end(args);                                                                              \
    }

LOG_SEAM(LogError, "ERROR: ")
LOG_SEAM(LogWarning, "WARNING: ")
LOG_SEAM(LogEvent, "EVENT: ")
LOG_SEAM(LogDebug, "DEBUG: ")

namespace comm::logseam {
std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}
void Clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}
} // namespace comm::logseam
