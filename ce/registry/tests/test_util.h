// Small helpers for the registry tests.
#pragma once

#include "ce/ce.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace regtest {

inline HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, disposition);
    return r == ERROR_SUCCESS ? k : nullptr;
}

inline LONG Open(HKEY root, const char16_t* path, HKEY* k) {
    return RegOpenKeyEx(root, path, 0, KEY_READ, k);
}

inline LONG SetSz(HKEY k, const char16_t* name, std::u16string text) {
    return RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * 2));
}

inline LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
    return RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

inline std::vector<std::u16string> SubKeys(HKEY k) {
    std::vector<std::u16string> names;
    WCHAR name[260];
    for (DWORD i = 0;; ++i) {
        DWORD n = 260;
        if (RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, n);
    }
    return names;
}

inline std::vector<std::u16string> ValueNames(HKEY k) {
    std::vector<std::u16string> names;
    WCHAR name[260];
    for (DWORD i = 0;; ++i) {
        DWORD n = 260;
        if (RegEnumValue(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, n);
    }
    return names;
}

// A writer in a child process made now, before the reads it is to come
// between (a fork ends the kept reads), that runs its write when told.
class WriterOnSignal {
  public:
    explicit WriterOnSignal(bool (*write)()) {
        if (::pipe(go_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            char c = 0;
            if (::read(go_[0], &c, 1) != 1) ::_exit(2);
            ::_exit(write() ? 0 : 1);
        }
    }
    ~WriterOnSignal() {
        ::close(go_[0]);
        ::close(go_[1]);
    }
    WriterOnSignal(const WriterOnSignal&) = delete;
    WriterOnSignal& operator=(const WriterOnSignal&) = delete;

    // Lets the write run; true once it ended well.
    bool Write() {
        int status = 0;
        return child_ > 0 && ::write(go_[1], "g", 1) == 1 &&
               ::waitpid(child_, &status, 0) == child_ && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

  private:
    int go_[2] = {-1, -1};
    pid_t child_ = -1;
};

} // namespace regtest
