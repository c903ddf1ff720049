#include "script/dm/files/dir_tree.h"

#include "platform/log.h"
#include "script/dm/dm_handlers.h"
#include "script/dm_client/dm_codes.h"

#include <cstring>
#include <vector>

namespace {

bool IsDotName(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) ||
           (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

std::u16string FolderOf(const std::u16string& pattern) {
    size_t slash = pattern.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : pattern.substr(0, slash + 1);
}

bool IsCancelled(HANDLE cancel) {
    return cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
}

std::u16string Name(const WIN32_FIND_DATA& fd) {
    size_t n = 0;
    while (n < MAX_PATH && fd.cFileName[n])
        n++;
    return std::u16string(fd.cFileName, n);
}

// Every entry of pattern, "." and ".." left out; the find's own error stays
// the thread's last error when nothing matched.
template <typename F> void ForEachEntry(const std::u16string& pattern, F&& f) {
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        fd.cFileName[MAX_PATH - 1] = 0;
        if (!IsDotName(fd.cFileName) && !f(fd)) break;
    } while (FindNextFile(h, &fd));
    DWORD err = GetLastError();
    FindClose(h);
    SetLastError(err);
}

} // namespace

BOOL DeleteFileForced(const std::u16string& path) {
    if (DeleteFile(path.c_str())) return TRUE;
    DWORD err = GetLastError();
    DWORD attributes = GetFileAttributes(path.c_str());
    if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(err);
        return FALSE;
    }
    SetFileAttributes(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFile(path.c_str());
}

BOOL HasSubdirectory(const std::u16string& pattern) {
    BOOL found = FALSE;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATA& fd) {
        found = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return !found;
    });
    return found;
}

int ListDirectory(MB& reply, const std::u16string& pattern, BOOL dirsOnly) {
    int count = 0;
    std::u16string folder = FolderOf(pattern);
    ForEachEntry(pattern, [&](WIN32_FIND_DATA& fd) {
        if (dirsOnly) {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
            if (HasSubdirectory(folder + Name(fd) + u"\\*.*"))
                fd.dwFileAttributes |= kDMHasSubdirs;
            else
                fd.dwFileAttributes &= ~kDMHasSubdirs;
        }
        static_assert(sizeof fd == kDMFindRecordSize, "find record");
        reply.Append(reinterpret_cast<const BYTE*>(&fd), kDMFindRecordSize);
        count++;
        return true;
    });
    return count;
}

int ListDirectoryTree(MB& reply, std::u16string folder, std::u16string pattern, BOOL recurse,
                      HANDLE cancel) {
    if (IsCancelled(cancel)) return 0;
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    while (!pattern.empty() && pattern.front() == u'\\')
        pattern.erase(0, 1);
    while (!pattern.empty() && pattern.back() == u'\\')
        pattern.pop_back();
    int count = ListDirectory(reply, folder + pattern, FALSE);
    if (!recurse) return count;
    std::vector<std::u16string> subs;
    ForEachEntry(folder + u"*.*", [&](const WIN32_FIND_DATA& fd) {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) subs.push_back(Name(fd));
        return true;
    });
    for (const std::u16string& sub : subs)
        count += ListDirectoryTree(reply, folder + sub, pattern, recurse, cancel);
    return count;
}

DWORD CopyMoveFiles(const std::u16string& source, const std::u16string& target, BOOL failIfExists,
                    BOOL move) {
    WIN32_FIND_DATA first;
    HANDLE h = FindFirstFile(source.c_str(), &first);
    if (h == INVALID_HANDLE_VALUE) return ERROR_FILE_NOT_FOUND;
    FindClose(h);
    if (move && (first.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        GetFileAttributes(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        LogDebug(u"rename src=%s, dst=%s", source.c_str(), target.c_str());
        return MoveFile(source.c_str(), target.c_str()) ? 0 : DMLastError();
    }
    struct Match {
        std::u16string name;
        bool directory;
    };
    std::vector<Match> matches;
    ForEachEntry(source, [&](const WIN32_FIND_DATA& fd) {
        matches.push_back({Name(fd), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        return true;
    });
    if (matches.empty()) return ERROR_FILE_NOT_FOUND;
    std::u16string from = FolderOf(source);
    std::u16string to = target;
    bool toFolder = !to.empty() && to.back() == u'\\';
    if (!toFolder) {
        DWORD a = GetFileAttributes(to.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
            to += u'\\';
            toFolder = true;
        }
    }
    for (const Match& m : matches) {
        if (m.directory) continue;
        std::u16string src = from + m.name;
        std::u16string dst = toFolder ? to + m.name : to;
        if (!CopyFile(src.c_str(), dst.c_str(), failIfExists)) return DMLastError();
        if (move) DeleteFileForced(src);
    }
    return 0;
}

BOOL DeleteDirectoryTree(const std::u16string& folder, BOOL removeSelf, HANDLE cancel) {
    if (IsCancelled(cancel)) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    std::u16string pattern = (folder + u"\\*.*").substr(0, MAX_PATH);
    std::vector<std::pair<std::u16string, bool>> entries;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATA& fd) {
        entries.emplace_back(Name(fd), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        return true;
    });
    for (const auto& [name, directory] : entries) {
        std::u16string path = folder + u"\\" + name;
        if (directory) {
            if (!DeleteDirectoryTree(path, TRUE, cancel)) return FALSE;
        } else {
            SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFile(path.c_str());
        }
    }
    if (removeSelf) return RemoveDirectory(folder.c_str());
    return TRUE;
}

BOOL CountDirectoryTree(const std::u16string& folder, DWORD* files, DWORD* dirs, ULONGLONG* size,
                        HANDLE cancel) {
    if (IsCancelled(cancel)) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    std::u16string pattern = folder + u"\\*.*";
    if (pattern.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    std::vector<std::u16string> subs;
    do {
        fd.cFileName[MAX_PATH - 1] = 0;
        if (IsDotName(fd.cFileName)) continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ++*dirs;
            subs.push_back(Name(fd));
        } else {
            ++*files;
            // the whole 64-bit size: files of 4 GiB and more count in full
            *size += (ULONGLONG(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        }
    } while (FindNextFile(h, &fd));
    FindClose(h);
    for (const std::u16string& sub : subs)
        if (!CountDirectoryTree(folder + u"\\" + sub, files, dirs, size, cancel)) return FALSE;
    return TRUE;
}
