// Small helpers for the files tests.
#pragma once

#include "ce/ce.h"
#include "ce/testing/host_file.h"

#include <string>

namespace files_test {

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

// Writes text to a device file (CREATE_ALWAYS); true on success.
inline bool PutFile(LPCWSTR path, const std::string& text) {
    HANDLE h =
        CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    CloseHandle(h);
    return ok;
}

} // namespace files_test
