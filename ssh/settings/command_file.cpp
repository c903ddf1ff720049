#include "ssh/settings/command_file.h"

#include "ssh/base/memory.h"

#include "ce/ce.h"

char* read_command_file(const char* path) {
    HANDLE f = CreateFile(ce::AnsiToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return nullptr;
    size_t size = 512, used = 0;
    char* text = static_cast<char*>(checked_calloc(size, 1));
    for (;;) {
        if (size - used < 2) {
            text = static_cast<char*>(checked_realloc(text, size + 512, 1));
            size += 512;
        }
        DWORD got = 0;
        if (!ReadFile(f, text + used, static_cast<DWORD>(size - used - 1), &got, nullptr) ||
            got == 0)
            break;
        used += got;
    }
    text[used] = 0;
    CloseHandle(f);
    return text;
}
