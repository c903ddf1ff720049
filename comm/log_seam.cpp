#include "comm/log_seam.h"

#include "ce/text.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Observe(LPCWSTR level, LPCWSTR text) {
    std::string line = ce::Utf16ToUtf8(ce::View(level)) + ": " + ce::Utf16ToUtf8(ce::View(text));
    std::lock_guard<std::mutex> guard(g_lock);
    // Only the latest lines are kept, so a long run does not grow without end.
    if (g_lines.size() >= 256) g_lines.erase(g_lines.begin());
    g_lines.push_back(std::move(line));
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
