// The process-wide cache of parsed INI files. Every access to a file holds
// its named lock, so other processes never see a half-written file.
#pragma once

#include "ce/ce.h"
#include "platform/config/ini_file.h"
#include "platform/named_lock.h"

#include <string>
#include <vector>

struct CIniProfile {
    LONG m_nRefs = 1;
    FP m_fp;
    DWORD m_dwFlags = 0; // bit 0: loaded
    DWORD m_dwFileSize = 0;
    ULONGLONG m_ullWriteTime = 0;
    // The device root the path belongs to.
    std::string m_root;
    // Set when the profile's own save left the file as its items say: the
    // next access tells of the reload that the save made due without
    // reading the file again.
    bool m_bReloadLogDue = false;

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
    // With deleteRegistryCopy the safe-mode registry copy goes first.
    static BOOL RemoveProfile(LPCWSTR path, BOOL deleteRegistryCopy);

  private:
    Ini() = default;
    ~Ini();
    static Ini& Instance();

    CCriticalSection m_cs;
    std::vector<CIniProfile*> m_profiles;
};

// Every path gets a leading backslash.
CString IniNormalizePath(LPCWSTR path);
