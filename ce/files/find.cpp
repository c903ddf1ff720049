// FindFirstFile / FindNextFile / FindClose with the device's wildcard rules.
#include "ce/files/internal.h"
#include "ce/runtime/text.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

namespace ce::files {

// '*' matches any run, '?' one character, and a trailing ".*" also matches a
// name without a dot ("*.*" matches every name); a trailing "." asks for a name
// without one ("*." lists the names without an extension). Both sides are
// folded.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
    if (pattern.size() > 1 && pattern.back() == u'.' && pattern[pattern.size() - 2] != u'.') {
        if (name.find(u'.') != std::u16string_view::npos) return false;
        pattern.remove_suffix(1);
    }
    const size_t P = pattern.size(), N = name.size();
    std::vector<char> next(N + 1, 0), cur(N + 1, 0);
    next[N] = 1; // the empty pattern matches only the empty rest
    for (size_t i = P; i-- > 0;) {
        char16_t c = pattern[i];
        bool restStars = std::all_of(pattern.begin() + static_cast<long>(i) + 1, pattern.end(),
                                     [](char16_t x) { return x == u'*'; });
        for (size_t j = N + 1; j-- > 0;) {
            if (c == u'*')
                cur[j] = next[j] || (j < N && cur[j + 1]);
            else if (j == N)
                cur[j] = c == u'.' && i + 1 < P && restStars;
            else
                cur[j] = (c == u'?' || c == name[j]) && next[j + 1];
        }
        std::swap(cur, next);
    }
    return next[0];
}

} // namespace ce::files

namespace {

using namespace ce::files;

class FindObject : public ce::KernelObject {
  public:
    std::vector<WIN32_FIND_DATA> entries;
    size_t next = 0;
};

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool Record(const ce::MappedPath& p, const std::u16string& name, WIN32_FIND_DATA& out) {
    struct stat st;
    if (!StatPath(p, st) || S_ISLNK(st.st_mode) || name.size() >= MAX_PATH) return false;
    std::memset(&out, 0, sizeof out);
    out.dwFileAttributes = AttributesOf(p, st);
    out.ftCreationTime = ToFileTime(CreationOf(p, st));
    out.ftLastAccessTime = ToFileTime(FileTimeFromTimespec(st.st_atim));
    out.ftLastWriteTime = ToFileTime(FileTimeFromTimespec(st.st_mtim));
    auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out.nFileSizeLow = static_cast<DWORD>(size);
    auto ino = static_cast<std::uint64_t>(st.st_ino);
    out.dwOID = static_cast<DWORD>(ino ^ (ino >> 32));
    std::copy(name.begin(), name.end(), out.cFileName);
    return true;
}

bool ValidPattern(std::u16string_view leaf) {
    for (char16_t c : leaf)
        if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') return false;
    return true;
}

// The matches of pattern, or false with the last error set.
bool Collect(std::u16string_view pattern, std::vector<WIN32_FIND_DATA>& found) {
    DWORD error = 0;
    size_t cut = pattern.size();
    while (cut > 0 && !IsSeparator(pattern[cut - 1]))
        --cut;
    std::u16string_view folder = pattern.substr(0, cut), leaf = pattern.substr(cut);
    if (leaf.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (leaf.find_first_of(u"*?") == std::u16string_view::npos) {
        // an exact name: that entry alone
        ce::MappedPath p;
        if (!ce::MapDevicePath(pattern, p, error)) {
            SetLastError(error);
            return false;
        }
        WIN32_FIND_DATA d;
        std::u16string name = p.device.substr(p.device.rfind(u'\\') + 1);
        if (p.isRoot || !Record(p, name, d)) {
            SetLastError(p.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return false;
        }
        found.push_back(d);
        return true;
    }
    if (pattern.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (!ValidPattern(leaf)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    ce::MappedPath dir;
    if (!ce::MapDevicePath(folder.empty() ? std::u16string_view(u"\\") : folder, dir, error)) {
        SetLastError(error);
        return false;
    }
    struct stat st;
    if (!StatPath(dir, st) || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    DIR* d = ::opendir(dir.host.c_str());
    if (!d) {
        ce::SetLastErrorFromErrno();
        return false;
    }
    std::u16string want = ce::UpperName(leaf);
    std::vector<std::pair<std::u16string, WIN32_FIND_DATA>> hits;
    while (dirent* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        std::u16string name = ce::Utf8ToUtf16(n);
        std::u16string folded = ce::UpperName(name);
        if (!MatchPattern(want, folded)) continue;
        ce::MappedPath entry;
        entry.host = dir.host;
        if (entry.host.empty() || entry.host.back() != '/') entry.host += '/';
        entry.host += n;
        entry.device = (dir.isRoot ? u"" : dir.device) + u"\\" + name;
        entry.key = ce::Utf16ToUtf8(ce::UpperName(entry.device));
        entry.leaf = std::string(n);
        entry.parentExists = true;
        WIN32_FIND_DATA data;
        if (Record(entry, name, data)) hits.emplace_back(folded, data);
    }
    ::closedir(d);
    if (hits.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::sort(hits.begin(), hits.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& h : hits)
        found.push_back(h.second);
    return true;
}

} // namespace

HANDLE FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    if (!Collect(BoundedView(pattern), find->entries)) return INVALID_HANDLE_VALUE;
    *data = find->entries[0];
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return ce::NewHandle(std::move(find));
}

BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data) {
    auto f = ce::HandleAs<FindObject>(find);
    if (!f || !data) {
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (f->next >= f->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = f->entries[f->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    if (!ce::HandleAs<FindObject>(find) || !ce::ReleaseHandle(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
