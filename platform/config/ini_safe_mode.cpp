// Safe-mode files: guard lines, the registry copy and the backup file.
#include "platform/app_key.h"
#include "platform/reg.h"
#include "platform/files.h"
#include "platform/config/ini_file.h"
#include "platform/log.h"
#include "platform/file_io.h"
#include "platform/scoped_handle.h"

#include <vector>

const WCHAR kIniBeginGuard[] = u"[BEGIN-DO NOT CHANGE/MOVE THIS LINE]";
const WCHAR kIniEndGuard[] = u"[END-DO NOT CHANGE/MOVE THIS LINE]";

namespace {

constexpr REGSAM kRead = KEY_READ;

bool NameIs(const CString& path, LPCWSTR name) {
    int slash = path.ReverseFind(u'\\');
    return path.Mid(slash + 1).CompareNoCase(name) == 0;
}

ULONGLONG HostFileSize(LPCWSTR path) {
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

CString FP::GetBackupPath(LPCWSTR path) {
    CString flat(path ? path : u"");
    flat.Replace(u'\\', u'_');
    return CString(u"\\ZdaInfo\\BAK") + flat;
}

BOOL FP::IsSafeModeFile(LPCWSTR path) {
    if (!path) return FALSE;
    CString text(path);
    int slash = text.Find(u'\\', 1);
    if (slash > 0) {
        DWORD attributes = GetFileAttributes(text.Left(slash));
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_TEMPORARY))
            return FALSE;
    }
    if (NameIs(text, u"Remote Tidewarden.log")) return TRUE;
    return NameIs(text, u"zda.ini") && text.Left(9).CompareNoCase(u"\\Windows\\") != 0;
}

BOOL FP::RecoverSafeModeText(CString& text) {
    text.Trim();
    if (text.Find(u'\n', 1) > 0) {
        int first = text.Find(u'\n');
        CString head = text.Left(first);
        head.TrimRight();
        if (head.CompareNoCase(kIniBeginGuard) == 0) text = text.Mid(first + 1);
        int last = text.ReverseFind(u'\n');
        if (last >= 0 && text.Mid(last + 1).CompareNoCase(kIniEndGuard) == 0) {
            text = text.Left(last);
            m_bGuardLinesFound = TRUE;
        }
    }
    WCHAR keyPath[MAX_PATH];
    BuildAgentAppKeyPath(keyPath, nullptr);
    ScopedRegKey key;
    DWORD type = 0, bytes = 0;
    bool copyExists = false;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, kRead, key.Out()) == ERROR_SUCCESS)
        copyExists =
            RegQueryValueEx(key.Get(), m_strPath, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
    BOOL resave = FALSE;
    if (!m_bGuardLinesFound) {
        bool taken = false;
        if (copyExists) {
            std::vector<BYTE> data(bytes + 4, 0);
            DWORD size = bytes;
            if (RegQueryValueEx(key.Get(), m_strPath, nullptr, &type, data.data(), &size) ==
                ERROR_SUCCESS) {
                text = CString(reinterpret_cast<const WCHAR*>(data.data()));
                taken = true;
            }
        }
        if (!taken) {
            BOOL wide = m_bUnicode;
            CString backup = ReadTextFile(GetBackupPath(m_strPath), &wide);
            if (!backup.IsEmpty()) {
                text = backup;
                m_bUnicode = wide;
                taken = true;
            }
        }
        if (taken)
            LogError(u"Ini: Backup for corrupted file '%s' found (%d bytes)", (LPCWSTR)m_strPath,
                     text.GetLength() * 2);
        resave = TRUE;
    } else if (copyExists) {
        resave = type != REG_BINARY;
    } else {
        resave = HostFileSize(GetBackupPath(m_strPath)) == 0;
    }
    return resave;
}

BOOL FP::StoreSafeModeCopies(const CString& body) {
    WCHAR keyPath[MAX_PATH];
    BuildAgentAppKeyPath(keyPath, nullptr);
    ScopedRegKey key;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, kKeyReadWrite, nullptr,
                       key.Out(), &disposition) != ERROR_SUCCESS)
        return FALSE;
    CString backup = GetBackupPath(m_strPath);
    DWORD bytes = static_cast<DWORD>((body.GetLength() + 1) * sizeof(WCHAR));
    LONG err = RegSetValueEx(key.Get(), m_strPath, 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>((LPCWSTR)body), bytes);
    if (err != ERROR_SUCCESS) {
        LogError(u"Reg: Error %d setting value '%s'", err, (LPCWSTR)m_strPath);
        ClearReadOnly(backup);
        // The backup's folder may not be there yet; the copy must not be lost.
        CreateDirectory(u"\\ZdaInfo", FALSE);
        if (m_bUnicode) {
            WFIO::Buf2File(backup, (LPCWSTR)body, body.GetLength() * sizeof(WCHAR), TRUE);
        } else {
            std::string narrow = ce::Utf16ToAnsi(body.str());
            WFIO::Buf2File(backup, narrow.data(), static_cast<DWORD>(narrow.size()), FALSE);
        }
        return FALSE;
    }
    RegFlushKey(key.Get());
    ClearReadOnly(backup);
    DeleteFile(backup);
    return TRUE;
}

LONG DeleteIniRegistryCopy(LPCWSTR path) {
    WCHAR keyPath[MAX_PATH];
    BuildAgentAppKeyPath(keyPath, nullptr);
    ScopedRegKey key;
    LONG err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, kKeyReadWrite, key.Out());
    if (err != ERROR_SUCCESS) return err;
    return RegDeleteValue(key.Get(), path);
}
