// The process-wide cache of parsed INI files. Every access to a file holds
// its named lock, so other processes never see a half-written file.
#pragma once

#include "ce/ce.h"
#include "platform/config/ini_file.h"
#include "platform/named_lock.h"

#include <string>
#include <vector>

struct CIniProfile {
    CIniProfile() = default;
    CIniProfile(const CIniProfile&) = delete;
    CIniProfile& operator=(const CIniProfile&) = delete;
    ~CIniProfile();

    LONG m_nRefs = 1;
    FP m_fp;
    DWORD m_dwFlags = 0; // bit 0: loaded
    DWORD m_dwFileSize = 0;
    ULONGLONG m_ullWriteTime = 0;
    // The device root the path belongs to.
    std::string m_root;
    // The file's named lock, opened with the profile and kept while it
    // lives, and the lock's name; null when it could not be opened (each
    // access then opens it for itself).
    HANDLE m_hLock = nullptr;
    CString m_lockName;
    // Set when the profile's own save left the file as its items say: the
    // next access tells of the reload that the save made due without
    // reading the file again.
    bool m_bReloadLogDue = false;
    // Open IniHeldSaves on this profile, and whether a held change waits for
    // its save.
    int m_nHeldSaves = 0;
    bool m_bSaveDue = false;

    BOOL IsLoaded() const { return (m_dwFlags & 1) != 0; }
    void AddRef() { InterlockedIncrement(&m_nRefs); }
    // Deletes the profile when the count reaches 0; returns the new count.
    LONG Release();
};

class Ini {
  public:
    static constexpr DWORD kLockTimeoutMs = 60000;

    // buffer size in characters. Null section: the section list; null key:
    // the section's key list (profile style). Returns the characters in the
    // buffer.
    static int Get(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, WCHAR* buffer, int size,
                   LPCWSTR path);
    // Null value deletes the key; null key deletes the section. Saves at once.
    static BOOL Set(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path);
    static int GetInt(LPCWSTR section, LPCWSTR key, LPCWSTR path);

    // Returned with a reference for the caller (CIniProfile::Release).
    static CIniProfile* FindProfile(LPCWSTR path);
    static BOOL ReloadIfChanged(CIniProfile* profile);
    // TRUE when the profile is loaded and the file's size and time are the
    // ones it was loaded or saved with: its items are what reading the file
    // gives. Reads nothing and logs nothing; the caller holds the file's lock.
    static BOOL IsCurrent(const CIniProfile* profile);
    // After a byte copy of the file from over the file to: when from is
    // cached, current and was parsed without a line logged, and neither file
    // is in safe mode (whose load may mend the copy), from's items move to
    // to's profile, which is then current, instead of to's text being read
    // and parsed again. from's profile is left to be read when next used.
    // TRUE when the items moved.
    static BOOL TakeCopiedItems(LPCWSTR from, LPCWSTR to);
    // With deleteRegistryCopy the safe-mode registry copy goes first.
    static BOOL RemoveProfile(LPCWSTR path, BOOL deleteRegistryCopy);

  private:
    friend class IniHeldSaves;
    Ini() = default;
    ~Ini() = delete;
    static Ini& Instance();
    // Saves the profile's items (clearing read-only for a second try) and
    // keeps them as the file's state when it reads back as they are.
    static BOOL SaveProfile(CIniProfile* profile, const CString& path);

    CCriticalSection m_cs;
    std::vector<CIniProfile*> m_profiles;
};

// While it lives, the Ini::Set calls of this thread on one file change the
// cached items and leave the save to Save (or the end of the hold), which
// writes them all at once: a run of changes costs one write of the file. The
// file's lock is held throughout, so no other process reads the file without
// the changes or changes it meanwhile. Gets see the changes and log as after
// each save. A change that would not read back from the file as it stands,
// or one to a file not loaded, is saved at once as without the hold.
class IniHeldSaves {
  public:
    explicit IniHeldSaves(LPCWSTR path);
    ~IniHeldSaves();
    IniHeldSaves(const IniHeldSaves&) = delete;
    IniHeldSaves& operator=(const IniHeldSaves&) = delete;
    // Writes the held changes; TRUE when none waited or the save succeeded.
    // A failed save is logged as Ini::Set logs it.
    BOOL Save();

  private:
    CString m_path;
    CIniProfile* m_profile = nullptr;
    CNamedLock m_lock;
};

// Every path gets a leading backslash.
CString IniNormalizePath(LPCWSTR path);
