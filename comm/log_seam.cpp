#include "comm/log_seam.h"

#include "ce/text.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Observe(LPCWSTR level, LPCWSTR text) {
    std::string line = ce::Utf16ToUtf8(ce::View(level)) + ": " + ce::Utf16ToUtf8(ce::View(text));
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back(line);
}

const bool g_observing = [] {
    g_pfnLogObserver = &Observe;
    return true;
}();

} // namespace

namespace comm::logseam {
std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(g_lock);
    (void)g_observing;
    return g_lines;
}
void Clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}
} // namespace comm::logseam
