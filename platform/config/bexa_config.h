// The agent configuration store: "zda.ini" in the agent folder and its
// registry mirror below the application key's "ZDA" subkey, one subkey per
// section. The program reads and writes the mirror; Export brings the file
// up to date, Import and Sync take in a file that somebody else changed.
#pragma once

#include "ce/ce.h"
#include "platform/agent_ini_path.h"
#include "platform/reg.h"

class FP;

class CBexaConfig : public CReg {
  public:
    CBexaConfig() = default;
    ~CBexaConfig() override;

    // Keeps the open key when it is the same section (case-insensitive; none
    // equals empty); else opens the ZDA key or its section's subkey, creating
    // it when access includes writing. Returns the registry result.
    LONG OpenKey(LPCWSTR section, REGSAM access);
    void CloseKey();

    // REG_DWORD, or REG_SZ holding a strict decimal; else fallback.
    static int GetProfileInt(LPCWSTR section, LPCWSTR name, int fallback);
    // size in characters; the buffer is cleared first.
    // Section and name: the value's text (REG_DWORD as decimal); returns the
    // characters the registry reports for it, terminator included, or 0 when
    // missing or empty. Too small a buffer stays empty and logs.
    // Name null: the section's value names; section null too: the section
    // names. Each name is followed by a NUL, the list by one more; returns
    // the characters all names need plus 1 (2 for none), 0 when the section
    // cannot be opened.
    static int GetProfileString(LPCWSTR section, LPCWSTR name, WCHAR* buffer, int size);
    static BOOL WriteProfileInt(LPCWSTR section, LPCWSTR name, int value);
    // A null name deletes the section, a null text the value. Strict decimal
    // text is stored as REG_DWORD, other text as REG_SZ.
    static BOOL WriteProfileString(LPCWSTR section, LPCWSTR name, LPCWSTR text);
    // Null: the whole ZDA tree. Up to three attempts; 0, 2 and 3 are final.
    static LONG DeleteSection(LPCWSTR section);

    // Fills g_szAgentIniPath from the application key's "ZdaDir" when it is
    // empty. 0, or 2 when there is no agent folder.
    static LONG Init();
    // Stores the file's last-write time as "ZdaTime" in the ZDA key.
    static LONG SaveIniTime();
    // Start-up: writes a missing or empty file from the registry, imports a
    // file changed since the last export or import.
    static LONG Sync();
    // File to registry: 0, 2 (no path or no file) or the first registry error.
    static LONG Import();
    // Registry to file. FALSE: the registry's values are laid over the
    // file's (keys only the file has stay); TRUE: the file is written from
    // the registry alone. 0, 2 (no path), 3 (the folder's volume is absent),
    // or the first error.
    static LONG Export(BOOL fromRegistryOnly);
    // Moves the section "Connection" over "ConnBak" (values only the old
    // "ConnBak" has stay). The file is not written.
    static LONG BackupSection();

    // The lock the store and the file share ("zda.ini"'s named lock).
    static constexpr DWORD kLockTimeoutMs = INFINITE;

  private:
    // Sync's work under the file's lock and one registry batch.
    static LONG SyncLocked();
    // Reads every section (or only one) of the mirror into fp.
    static LONG ReadSections(FP& fp, LPCWSTR onlySection);
    // Writes every non-empty key=value line of fp into the mirror; a value
    // the mirror already holds with the same type and data is left as it is.
    static LONG WriteSections(const FP& fp);
    // OpenKey(section, kKeyReadWrite) below the open ZDA key zda: the same
    // key and log line, with one level to look up instead of the whole path.
    // created tells whether the key is new.
    LONG CreateSectionBelow(const CBexaConfig& zda, LPCWSTR section, bool* created);

    CString m_strSection;
    bool m_bSectionKnown = false;
};

// "0", or a digit 1-9 then digits only, and not 4294967295.
BOOL IsStrictDecimalText(LPCWSTR text);
