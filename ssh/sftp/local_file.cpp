#include "ssh/sftp/local_file.h"

#include "ce/ce.h"
#include "ssh/frontend/frontend.h"

#include <cstdlib>

struct local_file {
    HANDLE h;
};

namespace {

std::u16string wide(const std::string& name) {
    return ce::AnsiToUtf16(name.c_str());
}

} // namespace

local_file* local_open_read(const std::string& name) {
    HANDLE h = CreateFile(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new local_file{h};
}

local_file* local_open_write(const std::string& name, bool existing) {
    HANDLE h = CreateFile(wide(name).c_str(), GENERIC_WRITE, 0, nullptr,
                          existing ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new local_file{h};
}

void local_close(local_file* f) {
    if (!f) return;
    CloseHandle(f->h);
    delete f;
}

int local_read(local_file* f, char* buffer, int len) {
    DWORD n = 0;
    if (!ReadFile(f->h, buffer, static_cast<DWORD>(len), &n, nullptr)) return -1;
    return static_cast<int>(n);
}

bool local_write(local_file* f, const char* data, int len) {
    while (len > 0) {
        DWORD n = 0;
        if (!WriteFile(f->h, data, static_cast<DWORD>(len), &n, nullptr) || n == 0) return false;
        data += n;
        len -= static_cast<int>(n);
    }
    return true;
}

uint64_t local_size(local_file* f) {
    DWORD high = 0;
    DWORD low = GetFileSize(f->h, &high);
    return (uint64_t(high) << 32) | low;
}

bool local_seek(local_file* f, uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD r = SetFilePointer(f->h, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return !(r == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

bool local_seek_end(local_file* f) {
    LONG high = 0;
    DWORD r = SetFilePointer(f->h, 0, &high, FILE_END);
    return !(r == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

bool local_is_dir(const std::string& name) {
    DWORD a = GetFileAttributes(wide(name).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool local_exists(const std::string& name) {
    return GetFileAttributes(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool local_make_dir(const std::string& name) {
    return CreateDirectory(wide(name).c_str(), nullptr) != 0;
}

bool local_list(const std::string& name, std::vector<std::string>* names) {
    local_dir* d = local_dir_open(name.c_str());
    if (!d) {
        // The device's search finds no dot entries: an empty folder has none.
        return local_is_dir(name) && GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    while (char* n = local_dir_next(d)) {
        names->push_back(n);
        std::free(n);
    }
    local_dir_close(d);
    return true;
}
