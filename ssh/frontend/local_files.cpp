// The emulated local working directory and local listings through the
// system's file search.
#include "ce/ce.h"
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"

#include <cstdlib>
#include <cstring>

namespace {

char current_dir[260];

bool exists(const std::string& path) {
    WIN32_FIND_DATA fd;
    std::u16string wide = ce::AnsiToUtf16(path.c_str());
    HANDLE h = FindFirstFile(wide.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

bool dot_name(const char* name) {
    return !std::strcmp(name, ".") || !std::strcmp(name, "..");
}

char* narrow(const WCHAR* name) {
    return text_dup(ce::Utf16ToAnsi(name).c_str());
}

} // namespace

struct local_dir {
    HANDLE search;
    char* pending;
};

struct local_wildcard {
    HANDLE search;
    std::string prefix;
    char* pending;
};

const char* local_directory() {
    return current_dir;
}

void EnsureTrailingBackslash(std::string& path) {
    if (path.empty()) {
        path.assign(1, '\\');
        return;
    }
    char last = path.back();
    if (last != '/' && last != '\\') path += '\\';
}

char* change_local_directory(const char* path) {
    std::string result;
    if (path[0] == '/' || path[0] == '\\') {
        result = path;
    } else {
        result = current_dir[0] ? current_dir : "\\";
        EnsureTrailingBackslash(result);
        result += path;
    }
    if (result.size() >= sizeof current_dir || !exists(result))
        return text_printf("directory '%s' does not exist", path);
    std::memcpy(current_dir, result.c_str(), result.size() + 1);
    return nullptr;
}

local_dir* local_dir_open(const char* name) {
    WIN32_FIND_DATA fd;
    std::string pattern = std::string(name) + "/*";
    std::u16string wide = ce::AnsiToUtf16(pattern.c_str());
    HANDLE h = FindFirstFile(wide.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* d = new local_dir{h, narrow(fd.cFileName)};
    return d;
}

char* local_dir_next(local_dir* d) {
    for (;;) {
        char* name = d->pending;
        d->pending = nullptr;
        if (!name) {
            WIN32_FIND_DATA fd;
            if (!FindNextFile(d->search, &fd)) return nullptr;
            name = narrow(fd.cFileName);
        }
        if (!dot_name(name)) return name;
        std::free(name);
    }
}

void local_dir_close(local_dir* d) {
    if (!d) return;
    FindClose(d->search);
    std::free(d->pending);
    delete d;
}

local_wildcard* local_wildcard_begin(const char* pattern) {
    WIN32_FIND_DATA fd;
    std::u16string wide = ce::AnsiToUtf16(pattern);
    HANDLE h = FindFirstFile(wide.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::string prefix(pattern);
    size_t cut = prefix.find_last_of(":/\\");
    prefix = cut == std::string::npos ? std::string() : prefix.substr(0, cut + 1);
    return new local_wildcard{h, prefix, narrow(fd.cFileName)};
}

char* local_wildcard_next(local_wildcard* w) {
    for (;;) {
        char* name = w->pending;
        w->pending = nullptr;
        if (!name) {
            WIN32_FIND_DATA fd;
            if (!FindNextFile(w->search, &fd)) return nullptr;
            name = narrow(fd.cFileName);
        }
        if (!dot_name(name)) {
            char* full = text_concat(w->prefix.c_str(), name, nullptr);
            std::free(name);
            return full;
        }
        std::free(name);
    }
}

void local_wildcard_close(local_wildcard* w) {
    if (!w) return;
    FindClose(w->search);
    std::free(w->pending);
    delete w;
}
