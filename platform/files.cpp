#include "platform/files.h"

#include "platform/agent_ini_path.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"

#include <string>

namespace {

// The text before the second backslash (the top-level folder), at most
// MAX_PATH - 1 characters; false when there is no second backslash.
bool TopLevelFolder(LPCWSTR path, std::u16string* top) {
    std::u16string text(ce::View(path).substr(0, MAX_PATH - 1));
    size_t first = text.find(u'\\');
    size_t second = first == std::u16string::npos ? first : text.find(u'\\', first + 1);
    *top = second == std::u16string::npos ? text : text.substr(0, second);
    return second != std::u16string::npos;
}

bool IsStorageName(const std::u16string& prefix) {
    static const WCHAR* const names[] = {u"\\Storage",    u"Storage",   u"\\Storage Card",
                                         u"Storage Card", u"\\SD Card", u"SD Card"};
    CString text(prefix.c_str());
    for (const WCHAR* name : names)
        if (text.CompareNoCase(name) == 0) return true;
    return false;
}

} // namespace

HANDLE OpenFileForIO(LPCWSTR path, BOOL forWrite, DWORD disposition) {
    HANDLE file;
    if (forWrite) {
        ClearReadOnly(path);
        file = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        LogError(u"Failed to open file \"%s\"", path ? path : u"");
        SetLastError(err);
    }
    return file;
}

BOOL ClearReadOnly(LPCWSTR path) {
    DWORD attributes = GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return TRUE;
    return SetFileAttributes(path, (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
}

BOOL SetFileTimesByName(LPCWSTR path, const FILETIME* creation, const FILETIME* lastWrite) {
    DWORD attributes = GetFileAttributes(path);
    ScopedHandle file(OpenFileForIO(path, TRUE, OPEN_EXISTING));
    BOOL ok = FALSE;
    DWORD err = GetLastError();
    if (file) {
        ok = SetFileTime(file.Get(), creation, nullptr, lastWrite);
        err = GetLastError();
        file.Reset();
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributes(path, attributes);
    SetLastError(err);
    return ok;
}

BOOL CreateDirectory(LPCWSTR path, BOOL skipStorage) {
    if (!path) return FALSE;
    std::u16string work(path);
    if (work.empty() || work.back() != u'\\') work += u'\\';

    size_t start = 0;
    if (work.size() > 3 && work[0] == u'\\' && work[1] == u'\\') {
        size_t server = work.find(u'\\', 2);
        size_t share = server == std::u16string::npos ? server : work.find(u'\\', server + 1);
        if (server == std::u16string::npos || share == std::u16string::npos) return TRUE;
        start = share + 1;
    }
    for (size_t at = work.find(u'\\', start); at != std::u16string::npos;
         at = work.find(u'\\', at + 1)) {
        std::u16string prefix = work.substr(0, at);
        if (prefix.empty()) continue;
        if (skipStorage && IsStorageName(prefix)) continue;
        if (prefix.size() == 2 && prefix[1] == u':') continue;
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) continue;
        LogError(u"CreateDirectory: Error %d", err);
        if (GetFileAttributes(prefix.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFreeSpaceForPath(LPCWSTR path, ULONGLONG* freeBytes) {
    std::u16string top;
    TopLevelFolder(path, &top);
    DWORD attributes = GetFileAttributes(top.c_str());
    const DWORD volume = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    bool onVolume = attributes != INVALID_FILE_ATTRIBUTES && (attributes & volume) == volume;
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceEx(onVolume ? top.c_str() : u"\\", &available, &total, &free))
        return FALSE;
    *freeBytes = available.QuadPart;
    return TRUE;
}

BOOL IsAgentIniRootPresent() {
    std::u16string top;
    if (!TopLevelFolder(g_szAgentIniPath, &top)) return TRUE;
    if (CString(top.c_str()).CompareNoCase(u"\\Quillfern") == 0) return TRUE;
    return GetFileAttributes(top.c_str()) != INVALID_FILE_ATTRIBUTES;
}
