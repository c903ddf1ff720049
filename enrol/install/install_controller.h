// The install controller: installs and uninstalls one package through its
// scripts, keeping the stage in the registry so an interrupted one resumes.
#pragma once

#include "comm/wire/message_buffer.h"
#include "enrol/packages/package_file.h"
#include "enrol/packages/package_list.h"
#include "enrol/session.h"
#include "platform/scoped_handle.h"
#include "platform/shell/shared_msg_list.h"
#include "script/interpreter/pkcmd.h"

class CNameValueList;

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

// What a scheduler needs of a task. This program registers no task with a
// scheduler: a postponed package is installed when a later package list
// carries it again once its time has come.
class CScheduledTask {
  public:
    virtual ~CScheduledTask() = default;
    virtual void RunScheduled() = 0;
    // FALSE: no time of its own to run at.
    virtual BOOL GetNextScheduleTime(FILETIME* when) = 0;
    virtual LPCWSTR GetName() const = 0;
    virtual int IsEnabled() const { return 1; }
};

// Install states of ProcessAll.
enum : LONG {
    kInstallIdle = 0,
    kInstallProcessing = 2,
};

// folder + "\" + name + "_version_" + version + ".pcg", or folder + "\" +
// name + ".pcg" with no (or an empty) version. FALSE, out empty, when name
// is no plain package name or the version would make the file name leave
// the folder.
BOOL MakePackageFileName(CString& out, LPCWSTR folder, LPCWSTR name, LPCWSTR version);
// major * 256 + minor of "major.minor-suffix", each modulo 256.
int ParsePackageVersion(LPCWSTR text);
// The install-status log's status for a result and its message (empty for
// none); a reader's error text takes the message's place.
int InstallResultStatus(int result, LPCWSTR readerError, CString& message);

class CInstallController : public PkCmd, public CScheduledTask {
  public:
    explicit CInstallController(SessionContext* context);
    ~CInstallController() override;
    CInstallController(const CInstallController&) = delete;
    CInstallController& operator=(const CInstallController&) = delete;

    // Processes "master.ini" of the folder entry by entry; then deletes it.
    // Always 0.
    int ProcessAll(LPCWSTR folder);
    // The entry walk of master.ini; pending counts the [PendingInstall]
    // entries written.
    void ProcessPackages(int& pending, LPCWSTR master, LPCWSTR folder, LPCWSTR order, int stage);
    // TRUE when the entry's Time lies ahead: reported as status 99 for an
    // "I" and kept in [PendingInstall] as a "D".
    BOOL ScheduleIfNotDue(int& pending, CNameValueList& entry);
    // TRUE when the entry is a "U"; result then holds the uninstall's.
    BOOL UninstallIfRequested(int& result, const CNameValueList& entry, int stage);
    void InstallWithDependencies(int& result, const CNameValueList& entry, LPCWSTR folder,
                                 LPCWSTR order, int stage);
    // Deletes the package files of the pairs that no [PendingInstall]
    // entry still needs.
    void CleanupPackageFiles(LPCWSTR folder, const PackagePairList& pairs);
    // Sends the install-status log's unsent lines to the server; 0 when
    // nothing was pending or it went out.
    virtual int SendInstallReport(BOOL wait);
    // The highest n of the [PendingInstall] values "Pck<n>", 0 for none.
    static int HighestPendingNumber();
    LONG InstallState() const { return InterlockedCompareExchange(&m_lInstallState, 0, 0); }

    void RunScheduled() override {}
    BOOL GetNextScheduleTime(FILETIME*) override { return FALSE; }
    LPCWSTR GetName() const override { return u"Install Controller"; }

    // One formatted line with the name into the progress-message list.
    void InstallProgress(LPCWSTR format, LPCWSTR name);
    // Installs the package file with progress messages around Install.
    virtual int InstallPackage(LPCWSTR file, int stage, CPackageRecord* record);
    // 0, -9, -21, a package-reader code or the install error of "main.cmd".
    int Install(LPCWSTR file, int stage, CPackageRecord* record);
    // 0, -21, -5 or the file-removal result.
    virtual int Uninstall(LPCWSTR name, int stage);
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
    CPackageList& Packages() { return m_packages; }

  protected:
    // Runs one script of the information folder; a missing script counts as
    // run with no output. FALSE when it exists and did not complete.
    BOOL RunPackageScript(const CString& folder, LPCWSTR script, BOOL resume, MB* output);

    CPackageFile m_reader;
    CString m_strInstallDevId;
    CString m_strCurrentPackage;
    int m_nInstallError = 0;
    CreatedPathList m_created;
    CPackageList m_packages;
    // Opened once for the controller's life: every progress line goes into
    // the same ring.
    CSharedMsgList m_progress;
    // The ring's lock held open (never taken) for as long: each line's lock
    // then finds the object instead of making and removing it.
    ScopedHandle m_progressLock;
    mutable volatile LONG m_lInstallState = kInstallIdle;
};
