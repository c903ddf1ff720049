#include "comm/file_seam.h"

#include "ce/device_root.h"
#include "ce/errors.h"
#include "ce/text.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace comm::fileseam {

namespace {

std::filesystem::path Host(const WCHAR* path) {
    std::string p = ce::Utf16ToUtf8(ce::View(path));
    for (char& c : p)
        if (c == '\\') c = '/';
    while (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    return ce::DeviceFsRoot() / p;
}

void Fail() {
    SetLastError(ce::Win32FromErrno(errno));
}

} // namespace

bool Find(const WCHAR* path, ULONGLONG& size) {
    std::error_code ec;
    auto p = Host(path);
    if (!std::filesystem::is_regular_file(p, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    size = std::filesystem::file_size(p, ec);
    return !ec;
}

std::FILE* Open(const WCHAR* path, bool write) {
    std::FILE* f = std::fopen(Host(path).c_str(), write ? "wb" : "rb");
    if (!f) Fail();
    return f;
}

long Read(std::FILE* f, void* buffer, DWORD n) {
    size_t got = std::fread(buffer, 1, n, f);
    if (got < n && std::ferror(f)) {
        Fail();
        return -1;
    }
    return long(got);
}

bool Write(std::FILE* f, const void* buffer, DWORD n) {
    if (std::fwrite(buffer, 1, n, f) != n) {
        Fail();
        return false;
    }
    return true;
}

void Close(std::FILE* f) {
    if (f) std::fclose(f);
}

bool Delete(const WCHAR* path) {
    std::error_code ec;
    return std::filesystem::remove(Host(path), ec);
}

bool CreateFolder(const WCHAR* path) {
    std::error_code ec;
    std::filesystem::create_directory(Host(path), ec);
    return !ec;
}

} // namespace comm::fileseam
