#include "platform/config/ini_cache.h"

#include "platform/files.h"
#include "platform/log.h"

#include <string>

namespace {

struct FileFacts {
    DWORD size = 0;
    ULONGLONG writeTime = 0;
};

bool LookUp(LPCWSTR path, FileFacts* facts) {
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    facts->size = data.nFileSizeLow;
    facts->writeTime = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime;
    return true;
}

// Profiles belong to one device root; tests switch roots in one process.
std::string CurrentRoot() {
    return ce::DeviceRoot().string();
}

int CopyOut(const CString& text, WCHAR* buffer, int size) {
    int n = text.GetLength() < size - 1 ? text.GetLength() : size - 1;
    for (int i = 0; i < n; ++i)
        buffer[i] = text[i];
    buffer[n] = 0;
    return n;
}

// Takes the file's lock, through the profile's kept handle when it has one.
BOOL LockFor(CNamedLock& lock, const CIniProfile* profile, const CString& path) {
    if (profile->m_hLock)
        return lock.LockKept(profile->m_hLock, profile->m_lockName, Ini::kLockTimeoutMs);
    return lock.LockFile(path, Ini::kLockTimeoutMs);
}

// Holds the caller's reference and the file's lock for one operation.
struct ProfileUse {
    CIniProfile* profile = nullptr;
    CNamedLock lock;
    ~ProfileUse() {
        lock.Release();
        if (profile) profile->Release();
    }
};

// After a save: when reading the file back would give the items the
// profile holds, they stay, and the file's new size and time with them. The
// next access still tells of the reload a save makes due, so the log reads
// as when the file was read again.
void KeepSavedItems(CIniProfile* profile) {
    FP& fp = profile->m_fp;
    if (!fp.IsAsParsed() || fp.GetCount() == 0 || (fp.m_bSafeMode && !fp.m_bCopiesStored)) return;
    FileFacts facts;
    if (!LookUp(fp.m_strPath, &facts)) return;
    profile->m_bReloadLogDue = profile->IsLoaded();
    profile->m_dwFileSize = facts.size;
    profile->m_ullWriteTime = facts.writeTime;
    profile->m_dwFlags |= 1u;
    if (fp.m_bSafeMode) fp.m_bGuardLinesFound = TRUE;
}

} // namespace

CIniProfile::~CIniProfile() {
    if (m_hLock) CloseHandle(m_hLock);
}

LONG CIniProfile::Release() {
    LONG left = InterlockedDecrement(&m_nRefs);
    if (left == 0) delete this;
    return left;
}

CString IniNormalizePath(LPCWSTR path) {
    CString text(path ? path : u"");
    if (text.IsEmpty() || text[0] != u'\\') text.Insert(0, u'\\');
    return text;
}

// The cache lives until the process ends, and the profiles it still holds
// then are not freed: an exit costs no free of every item of every file.
Ini& Ini::Instance() {
    static Ini* instance = new Ini;
    return *instance;
}

CIniProfile* Ini::FindProfile(LPCWSTR rawPath) {
    CString path = IniNormalizePath(rawPath);
    std::string root = CurrentRoot();
    Ini& ini = Instance();
    CLockGuard guard(&ini.m_cs);
    for (CIniProfile* profile : ini.m_profiles) {
        if (profile && profile->m_root == root &&
            profile->m_fp.m_strPath.CompareNoCase(path) == 0) {
            profile->AddRef();
            return profile;
        }
    }
    CIniProfile* profile = new (std::nothrow) CIniProfile;
    if (!profile) {
        LogError(u"Ini: Error allocating profile cache");
        return nullptr;
    }
    profile->m_root = root;
    profile->m_fp.m_strPath = path;
    profile->m_fp.m_bSafeMode = FP::IsSafeModeFile(path);
    profile->m_fp.m_bUnicode = path.Find(u"Remote Tidewarden.log") >= 0;
    profile->m_lockName = NamedLockNameForFile(path);
    DWORD error = GetLastError();
    profile->m_hLock = OpenNamedLockForFile(path);
    SetLastError(error);
    profile->AddRef();
    for (CIniProfile*& slot : ini.m_profiles) {
        if (!slot) {
            slot = profile;
            return profile;
        }
    }
    ini.m_profiles.push_back(profile);
    return profile;
}

BOOL Ini::ReloadIfChanged(CIniProfile* profile) {
    FP& fp = profile->m_fp;
    FileFacts facts;
    if (profile->IsLoaded()) {
        if (!LookUp(fp.m_strPath, &facts)) {
            LogError(u"Ini: Error %d finding \"%s\"", GetLastError(), (LPCWSTR)fp.m_strPath);
            profile->m_bReloadLogDue = false;
            fp.Clear();
            profile->m_dwFlags &= ~1u;
            return FALSE;
        }
        if (facts.size == profile->m_dwFileSize && facts.writeTime == profile->m_ullWriteTime) {
            if (profile->m_bReloadLogDue) {
                profile->m_bReloadLogDue = false;
                LogEvent(u"Ini: Reload profile \"%s\"", (LPCWSTR)fp.m_strPath);
            }
            return TRUE;
        }
        profile->m_bReloadLogDue = false;
        profile->m_dwFlags &= ~1u;
        LogEvent(u"Ini: Reload profile \"%s\"", (LPCWSTR)fp.m_strPath);
    }
    if (!fp.LoadFile()) return FALSE;
    if (!LookUp(fp.m_strPath, &facts)) return FALSE;
    profile->m_dwFileSize = facts.size;
    profile->m_ullWriteTime = facts.writeTime;
    profile->m_dwFlags |= 1u;
    return TRUE;
}

BOOL Ini::IsCurrent(const CIniProfile* profile) {
    FileFacts facts;
    return profile->IsLoaded() && LookUp(profile->m_fp.m_strPath, &facts) &&
           facts.size == profile->m_dwFileSize && facts.writeTime == profile->m_ullWriteTime;
}

BOOL Ini::TakeCopiedItems(LPCWSTR rawFrom, LPCWSTR rawTo) {
    if (!rawFrom || !rawTo) return FALSE;
    CString fromPath = IniNormalizePath(rawFrom);
    CString toPath = IniNormalizePath(rawTo);
    if (fromPath.CompareNoCase(toPath) == 0 || FP::IsSafeModeFile(fromPath) ||
        FP::IsSafeModeFile(toPath))
        return FALSE;
    ProfileUse from, to;
    from.profile = FindProfile(fromPath);
    to.profile = FindProfile(toPath);
    if (!from.profile || !to.profile || !LockFor(from.lock, from.profile, fromPath) ||
        !LockFor(to.lock, to.profile, toPath))
        return FALSE;
    const FP& source = from.profile->m_fp;
    FileFacts facts;
    if (!IsCurrent(from.profile) || !source.IsParsedQuietly() || source.m_bReadInPart ||
        source.m_bSafeMode || to.profile->m_fp.m_bSafeMode || !LookUp(toPath, &facts) ||
        facts.size != from.profile->m_dwFileSize)
        return FALSE;
    to.profile->m_fp.TakeItems(from.profile->m_fp);
    to.profile->m_dwFileSize = facts.size;
    to.profile->m_ullWriteTime = facts.writeTime;
    to.profile->m_dwFlags |= 1u;
    to.profile->m_bReloadLogDue = false;
    from.profile->m_dwFlags &= ~1u;
    from.profile->m_bReloadLogDue = false;
    return TRUE;
}

BOOL Ini::RemoveProfile(LPCWSTR rawPath, BOOL deleteRegistryCopy) {
    CString path = IniNormalizePath(rawPath);
    if (deleteRegistryCopy && FP::IsSafeModeFile(path)) DeleteIniRegistryCopy(path);
    std::string root = CurrentRoot();
    Ini& ini = Instance();
    CIniProfile* found = nullptr;
    {
        CLockGuard guard(&ini.m_cs);
        for (size_t i = 0; i < ini.m_profiles.size(); ++i) {
            CIniProfile* profile = ini.m_profiles[i];
            if (profile && profile->m_root == root &&
                profile->m_fp.m_strPath.CompareNoCase(path) == 0) {
                found = profile;
                ini.m_profiles.erase(ini.m_profiles.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    if (!found) return FALSE;
    LONG left = found->Release();
    LogEvent(u"Ini: Remove profile %d \"%s\"", left, (LPCWSTR)path);
    return TRUE;
}

int Ini::Get(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, WCHAR* buffer, int size,
             LPCWSTR rawPath) {
    if (!buffer || !rawPath || size <= 0) return 0;
    int result = CopyOut(CString(fallback ? fallback : u""), buffer, size);
    CString path = IniNormalizePath(rawPath);
    ProfileUse use;
    use.profile = FindProfile(path);
    if (!use.profile) return result;
    if (!LockFor(use.lock, use.profile, path)) {
        LogError(u"Ini::Get: Error locking \"%s\"", (LPCWSTR)path);
        return result;
    }
    if (!ReloadIfChanged(use.profile)) RemoveProfile(path, FALSE);
    const FP& fp = use.profile->m_fp;
    if (!section) return fp.GetSectionNames(buffer, size);
    if (!key) return fp.GetKeyNames(section, buffer, size);
    int index = fp.FindSection(section);
    CString value;
    if (index >= 0 && fp.FindKey(fp.GetLines(index), key, &value) >= 0)
        result = CopyOut(value, buffer, size);
    return result;
}

BOOL Ini::Set(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR rawPath) {
    if (!section || !rawPath) return FALSE;
    CString path = IniNormalizePath(rawPath);
    if (key && value && IniHasLineBreak(section, key, value)) {
        // Written, it would split into lines the file reads as other items.
        LogError(u"Ini::Set: Error %d writing \"%s\": a line break in the section, key or value",
                 ERROR_INVALID_PARAMETER, (LPCWSTR)path);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProfileUse use;
    use.profile = FindProfile(path);
    if (!use.profile) return FALSE;
    if (!LockFor(use.lock, use.profile, path)) {
        LogError(u"Ini::Set: Error locking \"%s\"", (LPCWSTR)path);
        return FALSE;
    }
    FP& fp = use.profile->m_fp;
    if ((!ReloadIfChanged(use.profile) && fp.m_bReadError) || fp.m_bReadInPart) {
        // Saving now would replace the whole file with this one change, or
        // drop what the reading did not reach.
        if (fp.m_bReadInPart) SetLastError(ERROR_READ_FAULT);
        LogError(u"Ini::Set: Error %d reading \"%s\"", GetLastError(), (LPCWSTR)path);
        return FALSE;
    }
    BOOL changed = !key     ? fp.DeleteSection(section)
                   : !value ? fp.DeleteKey(section, key)
                            : fp.SetValue(section, key, value);
    if (!changed) return TRUE;
    CIniProfile* profile = use.profile;
    if (profile->m_nHeldSaves > 0 && profile->IsLoaded() && fp.IsAsParsed()) {
        // The items are what the saved file would read back as; the next
        // access tells of the reload as after a save.
        profile->m_bSaveDue = true;
        profile->m_bReloadLogDue = true;
        return TRUE;
    }
    profile->m_bSaveDue = false;
    return SaveProfile(profile, path);
}

BOOL Ini::SaveProfile(CIniProfile* profile, const CString& path) {
    FP& fp = profile->m_fp;
    if (!fp.SaveFile()) {
        ClearReadOnly(path);
        if (!fp.SaveFile()) {
            LogError(u"Ini: Error %d saving profile \"%s\"", GetLastError(), (LPCWSTR)path);
            return FALSE;
        }
    }
    KeepSavedItems(profile);
    return TRUE;
}

IniHeldSaves::IniHeldSaves(LPCWSTR rawPath) : m_path(IniNormalizePath(rawPath)) {
    m_profile = Ini::FindProfile(m_path);
    if (!m_profile) return;
    if (!LockFor(m_lock, m_profile, m_path)) {
        // Each Set then locks, and fails, on its own.
        m_profile->Release();
        m_profile = nullptr;
        return;
    }
    ++m_profile->m_nHeldSaves;
}

IniHeldSaves::~IniHeldSaves() {
    if (!m_profile) return;
    Save();
    --m_profile->m_nHeldSaves;
    m_lock.Release();
    m_profile->Release();
}

BOOL IniHeldSaves::Save() {
    if (!m_profile || !m_profile->m_bSaveDue) return TRUE;
    m_profile->m_bSaveDue = false;
    // The reload the held changes made due was told of by an access since,
    // or is still to be.
    bool due = m_profile->m_bReloadLogDue;
    BOOL saved = Ini::SaveProfile(m_profile, m_path);
    if (saved && Ini::IsCurrent(m_profile)) m_profile->m_bReloadLogDue = due;
    return saved;
}

int Ini::GetInt(LPCWSTR section, LPCWSTR key, LPCWSTR path) {
    WCHAR buffer[40];
    Get(section, key, u"0", buffer, 40, path);
    return _wtoi(buffer);
}
