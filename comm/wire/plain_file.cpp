#include "comm/wire/plain_file.h"

namespace comm::plainfile {

bool Find(const WCHAR* path, ULONGLONG& size) {
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(path, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    size = (ULONGLONG(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    return true;
}

HANDLE Open(const WCHAR* path, bool write) {
    if (write)
        return CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

long Read(HANDLE f, void* buffer, DWORD n) {
    DWORD got = 0;
    if (!ReadFile(f, buffer, n, &got, nullptr)) return -1;
    return long(got);
}

bool Write(HANDLE f, const void* buffer, DWORD n) {
    DWORD put = 0;
    if (!WriteFile(f, buffer, n, &put, nullptr)) return false;
    if (put != n) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool Delete(const WCHAR* path) {
    return DeleteFile(path) != FALSE;
}

bool CreateFolder(const WCHAR* path) {
    return CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace comm::plainfile
