// Helpers of the enrolment tests: the agent configuration's values as 8-bit
// texts, and waiting for another thread or process with a bound on host time.
#pragma once

#include "ce/ce.h"
#include "platform/config/bexa_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace enrol_testing {

inline std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

inline void Set(LPCWSTR section, LPCWSTR name, const std::string& text) {
    ASSERT_TRUE(CBexaConfig::WriteProfileString(section, name, Wide(text).c_str()));
}

inline std::string Get(LPCWSTR section, LPCWSTR name) {
    std::vector<WCHAR> value(8192, 0);
    CBexaConfig::GetProfileString(section, name, value.data(), int(value.size()));
    return ce::Utf16ToUtf8(value.data());
}

// Host time only guards against a hang.
inline bool Eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace enrol_testing
