// Log lines seen by the tests, as "LEVEL: text" in UTF-8, through the log's
// observer hook (the latest 256 since the last Clear).
#pragma once

#include "platform/log.h"

#include "ce/ce.h"

#include <mutex>
#include <string>
#include <vector>

namespace comm_test::log {

inline std::mutex& Lock() {
    static std::mutex m;
    return m;
}

inline std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
}

inline void Observe(LPCWSTR level, LPCWSTR text) {
    std::lock_guard<std::mutex> guard(Lock());
    auto& s = Store();
    if (s.size() >= 256) s.erase(s.begin());
    s.push_back(ce::Utf16ToUtf8(ce::View(level)) + ": " + ce::Utf16ToUtf8(ce::View(text)));
}

inline void Clear() {
    g_pfnLogObserver = Observe;
    std::lock_guard<std::mutex> guard(Lock());
    Store().clear();
}

inline std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(Lock());
    return Store();
}

} // namespace comm_test::log
