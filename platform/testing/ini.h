// Shared helpers of the INI tests: host files of a fresh device and the
// lines the log saw.
#pragma once

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "platform/log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ini_testing {

inline std::string ReadHost(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHost(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string Utf16Le(const std::u16string& text, bool mark = true) {
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Collects the log's lines ("LEVEL text") while it lives.
class LogCapture {
  public:
    LogCapture() {
        Current() = this;
        g_pfnLogObserver = &Observe;
    }
    ~LogCapture() {
        g_pfnLogObserver = nullptr;
        Current() = nullptr;
    }
    const std::vector<std::string>& Lines() const { return lines_; }
    bool Has(const std::string& part) const {
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& part) const {
        int n = 0;
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }
    void Clear() { lines_.clear(); }

  private:
    static LogCapture*& Current() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Observe(LPCWSTR level, LPCWSTR text) {
        if (Current())
            Current()->lines_.push_back(ce::Utf16ToUtf8(ce::View(level)) + " " +
                                        ce::Utf16ToUtf8(ce::View(text)));
    }
    std::vector<std::string> lines_;
};

inline std::string Narrow(const CString& text) {
    return ce::Utf16ToUtf8(text.str());
}

} // namespace ini_testing
