#include "enrol/transfer/received_files.h"

#include "platform/app_key.h"
#include "platform/files.h"
#include "platform/log.h"

#include <cstring>

static_assert(sizeof(DSFindRecord) == 560, "the resume record is the device's find record");

namespace {

constexpr ULONGLONG kTwoSeconds = 20000000;

ULONGLONG Time(const FILETIME& t) {
    return ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

void ClearAnswer(FileInfoMsg& msg) {
    std::memset(&msg.m_find, 0, sizeof msg.m_find);
    msg.m_find.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
    msg.m_qwFreeSpace = 0;
}

bool SameSizeAndTime(const DSFindRecord& a, const DSFindRecord& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           Time(a.ftLastWriteTime) == Time(b.ftLastWriteTime);
}

} // namespace

CString GetDownloadsKeyPath() {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Downloads");
    return CString(path);
}

bool SameFindData(const DSFindRecord& a, const DSFindRecord& b, bool exact) {
    if (a.nFileSizeHigh != b.nFileSizeHigh || a.nFileSizeLow != b.nFileSizeLow) return false;
    ULONGLONG ta = Time(a.ftLastWriteTime), tb = Time(b.ftLastWriteTime);
    if (exact) return ta == tb;
    return (ta > tb ? ta - tb : tb - ta) < kTwoSeconds;
}

BOOL FindFileRecord(LPCWSTR path, DSFindRecord& record) {
    HANDLE h = FindFirstFile(path, &record);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(h);
    return TRUE;
}

BOOL FIM::TakeResumeRecord(DSFindRecord& record, LPCWSTR target) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, GetDownloadsKeyPath(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return FALSE;
    DWORD size = sizeof record, type = 0;
    LONG err =
        RegQueryValueEx(key, target, nullptr, &type, reinterpret_cast<BYTE*>(&record), &size);
    bool found = err == ERROR_SUCCESS && size == sizeof record;
    if (err == ERROR_SUCCESS) RegDeleteValue(key, target);
    RegCloseKey(key);
    return found;
}

BOOL FIM::PrepareReceive(FileInfoMsg& msg, LPCWSTR target, LPCWSTR partial) {
    LONG& options = msg.m_nFlags;
    if (options & kInfoCreateFolder) {
        LPCWSTR folder = msg.m_strFileName;
        if (folder[0] && folder[0] != u'%' && GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES)
            CreateDirectory(folder, FALSE);
    }
    if (options & kInfoDownload) {
        options &= ~kInfoResume;
        HKEY key = nullptr;
        CString keyPath = GetDownloadsKeyPath();
        LONG err = RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        if (err != ERROR_SUCCESS) {
            LogError(u"FIM: Error %d creating reg key %s", int(err), keyPath.GetString());
            ClearAnswer(msg);
            return FALSE;
        }
        DSFindRecord stored{};
        DWORD size = sizeof stored, type = 0;
        bool whole = RegQueryValueEx(key, target, nullptr, &type, reinterpret_cast<BYTE*>(&stored),
                                     &size) == ERROR_SUCCESS &&
                     size == sizeof stored;
        DSFindRecord found{};
        if (whole && SameSizeAndTime(stored, msg.m_find) && FindFileRecord(partial, found) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (ULONGLONG(found.nFileSizeHigh) << 32 | found.nFileSizeLow) <=
                (ULONGLONG(msg.m_find.nFileSizeHigh) << 32 | msg.m_find.nFileSizeLow)) {
            options |= kInfoResume;
            msg.m_find = found;
        } else if (FindFileRecord(target, found) && SameFindData(found, msg.m_find, false)) {
            msg.m_find = found;
            options &= ~kInfoTransferNeeded;
        } else {
            DeleteFile(partial);
            RegSetValueEx(key, target, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&msg.m_find),
                          sizeof msg.m_find);
            ClearAnswer(msg);
            options |= kInfoTransferNeeded;
        }
        RegCloseKey(key);
    } else {
        ClearAnswer(msg);
    }
    CString inUse = target;
    if (options & kInfoUploadCopy) {
        DSFindRecord file{};
        if (!FindFileRecord(target, file)) {
            msg.m_find.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
            return FALSE;
        }
        CString copy = CString(target) + u".mtx.tmp";
        DSFindRecord current{};
        if (!FindFileRecord(copy, current) || !SameFindData(current, file, true)) {
            DWORD attributes = GetFileAttributes(copy);
            if (attributes != INVALID_FILE_ATTRIBUTES)
                SetFileAttributes(copy, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
            if (CopyFile(target, copy, FALSE) &&
                SetFileTimesByName(copy, &file.ftCreationTime, &file.ftLastWriteTime)) {
                inUse = copy;
            } else {
                LogError(u"FIM: Error %d copying temp file for \"%s\"", int(GetLastError()),
                         target);
            }
            options |= kInfoTransferNeeded;
        } else {
            inUse = copy;
            options &= ~kInfoTransferNeeded;
        }
    }
    if (options & kInfoFreeSpace) {
        ULONGLONG free = 0;
        if (GetFreeSpaceForPath(inUse, &free)) msg.m_qwFreeSpace = free;
    }
    if (options & kInfoFindRecord) {
        DSFindRecord found{};
        if (!FindFileRecord(inUse, found)) {
            msg.m_find.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
            if (options & kInfoUploadCopy) DeleteFile(inUse);
            return FALSE;
        }
        msg.m_find = found;
    }
    return TRUE;
}
