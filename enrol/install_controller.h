// The install controller: installs and uninstalls one package through its
// scripts, keeping the stage in the registry so an interrupted one resumes.
#pragma once

#include "comm/wire/message_buffer.h"
#include "enrol/package_file.h"
#include "enrol/package_list.h"
#include "enrol/session.h"
#include "script/pkcmd.h"

// Result codes of one package's install or uninstall.
enum : int {
    kInstallOk = 0,
    kInstallNoInfo = -5,
    kInstallBadHeader = -9,
    kInstallAborted = -21,
};

// Answers of CheckScriptResult.
enum : int {
    kScriptGoOn = 0,
    kScriptAbort = 1,
    kScriptFinish = 2,
};

// A package name that may name folders and files: one plain file name of at
// most kPackageNameChars characters, neither "." nor "..".
bool IsPlainPackageName(LPCWSTR name);
// One [Uninstall] line's value: the path, quoted with its quote characters
// doubled when it holds ";", "=" or a quote, then ";Flg=" and the flags.
CString FormatUninstallLine(LPCWSTR path, WORD flags);
// Reads a line written by FormatUninstallLine (or a plain "path;Flg=n"); the
// path is empty when the line has none. *hasFlags tells whether it had "Flg".
void ParseUninstallLine(LPCWSTR text, CString& path, WORD* flags, bool* hasFlags);

class CInstallController : public PkCmd {
  public:
    explicit CInstallController(SessionContext* context);
    ~CInstallController() override;
    CInstallController(const CInstallController&) = delete;
    CInstallController& operator=(const CInstallController&) = delete;

    // Installs the package file with progress messages around Install.
    int InstallPackage(LPCWSTR file, int stage, CPackageRecord* record);
    // 0, -9, -21, a package-reader code or the install error of "main.cmd".
    int Install(LPCWSTR file, int stage, CPackageRecord* record);
    // 0, -21, -5 or the file-removal result.
    int Uninstall(LPCWSTR name, int stage);
    // Deletes what the current package's "info.ini" lists; -5 without it.
    int RemoveFiles();
    // "installpackage": the current package's files into the install folder
    // and their list into "info.ini"; 0, -9 or a package-reader code.
    int ExtractFiles() override;
    // kScriptFinish, kScriptAbort or kScriptGoOn for a script's output.
    static int CheckScriptResult(MB& output);
    void WritePackageInfo(LPCWSTR name, int build, int wrap);
    // FALSE when name is no plain package name; out is then empty.
    BOOL GetPackageInfoDir(CString& out, LPCWSTR name) const;
    BOOL GetBackupPackagePath(CString& out, LPCWSTR name) const;

    // The install-state record below the script-state key "Install".
    static void SetInstallFlags(DWORD execList, DWORD entry);
    static void SetInstallState(DWORD stage);

    const CString& CurrentPackage() const { return m_strCurrentPackage; }
    int InstallError() const { return m_nInstallError; }
    CPackageFile& Reader() { return m_reader; }

  protected:
    // Runs one script of the information folder; a missing script counts as
    // run with no output. FALSE when it exists and did not complete.
    BOOL RunPackageScript(const CString& folder, LPCWSTR script, BOOL resume, MB* output);

    CPackageFile m_reader;
    CString m_strInstallDevId;
    CString m_strCurrentPackage;
    int m_nInstallError = 0;
    CreatedPathList m_created;
    volatile LONG m_lInstallState = 0;
};
