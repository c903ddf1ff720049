#include "comm/log_seam.h"

#include "ce/text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

// A small printf for the formats the communication layer uses: %d %u %x %X
// with flags and width, %I64d/%I64u, %s (wide) and %S/%hs (narrow).
std::string Format(const WCHAR* format, va_list args) {
    std::string fmt = ce::Utf16ToUtf8(ce::View(format));
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        std::string spec = "%";
        ++i;
        while (i < fmt.size() && std::string("-+ #0123456789.").find(fmt[i]) != std::string::npos)
            spec += fmt[i++];
        bool wide64 = false, narrow = false;
        if (fmt.compare(i, 3, "I64") == 0) {
            wide64 = true;
            i += 3;
        } else if (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l')) {
            narrow = fmt[i] == 'h';
            ++i;
        }
        if (i >= fmt.size()) break;
        char c = fmt[i];
        char buf[64];
        if (c == '%') {
            out += '%';
        } else if (c == 's' || c == 'S') {
            if (c == 'S' || narrow) {
                const char* s = va_arg(args, const char*);
                out += s ? s : "(null)";
            } else {
                const WCHAR* s = va_arg(args, const WCHAR*);
                out += s ? ce::Utf16ToUtf8(ce::View(s)) : "(null)";
            }
        } else if (wide64) {
            std::string f = spec + (c == 'd' ? "lld" : c == 'x' ? "llx" : "llu");
            std::snprintf(buf, sizeof buf, f.c_str(), va_arg(args, long long));
            out += buf;
        } else {
            std::string f = spec + c;
            std::snprintf(buf, sizeof buf, f.c_str(), va_arg(args, int));
            out += buf;
        }
    }
    return out;
}

void Write(const char* level, const WCHAR* format, va_list args) {
    std::string line = std::string(level) + Format(format, args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back(line);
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
