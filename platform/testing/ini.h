// Shared helpers of the INI tests: host files of a fresh device and the
// lines the log saw (LogCapture).
#pragma once

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"
#include "platform/testing/log_capture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ini_testing {

using platform_testing::LogCapture;

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

inline std::string Utf16Le(const std::u16string& text, bool mark = true) {
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

inline std::string Narrow(const CString& text) {
    return ce::Utf16ToUtf8(text.str());
}

} // namespace ini_testing
