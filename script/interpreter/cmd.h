// CCmd: the interpreter of the script language. It prepares one line at a
// time (echo switch, command word, variables, the host's filter), handles
// if, goto and labels, and runs the line's command; device operations are DM
// requests over the host's channel. Errors never stop a script.
#pragma once

#include "script/interpreter/cmd_output.h"

struct DMFindRecord;
class CPCLocalSession;

#include <string>
#include <vector>

class CScriptHost;

// Line results for the runner.
constexpr int kLineNext = 1;
constexpr int kLineSleep = 2;
constexpr int kLinePause = 3;
constexpr int kLineRetry = 4;
constexpr int kLineStop = 6;

// Mode flags.
constexpr DWORD kCmdScriptMode = 0x1;
constexpr DWORD kCmdNoInteraction = 0x2;

class CCmd {
  public:
    CCmd() = default;
    virtual ~CCmd() = default;
    CCmd(const CCmd&) = delete;
    CCmd& operator=(const CCmd&) = delete;

    int ExecuteLine(std::u16string& line, DWORD* delay, std::u16string& gotoTarget,
                    DWORD lineNumber);

    // The message with the error mark; see the output switches.
    void PrintError(std::u16string_view message, const char16_t* command);
    void PrintErrorId(UINT id, const char16_t* command);

    // The next token of args as a number: "0x..." hexadecimal, else decimal
    // as the C run-time reads it. False for an empty token or a bad hex digit.
    static bool GetNumberArg(std::u16string& args, LONG* value);
    // An optional leading '-' and decimal digits only ("" and "-" count).
    static bool IsNumeric(std::u16string_view text);
    void GetFullPath(std::u16string_view in, std::u16string& out);
    static void NormalizePath(std::u16string& path);
    static bool SetDrive(std::u16string_view drive, std::u16string& out);
    // An invalid directory becomes "1:\".
    bool IsValidDir(std::u16string& dir);

    bool If(std::u16string& word, std::u16string& args);
    bool CalcIf(std::u16string& args, std::u16string& error);
    void Set(std::u16string args);
    void Reset(std::u16string args);
    // "off" and "on" switch the echo; any other text is posted as a line.
    void Echo(std::u16string args);
    // The file and directory commands, each with its argument string.
    void Cd(std::u16string args);
    void Dir(std::u16string args);
    void Find(std::u16string args);
    void Copy(std::u16string args);
    void Move(std::u16string args);
    void Del(std::u16string args);
    void MkDir(std::u16string args);
    void RmDir(std::u16string args);
    void Rename(std::u16string args);
    void Attrib(std::u16string args);
    // The registry and certificate commands, each with its argument string.
    void RegLoad(std::u16string args);
    void RegSave(std::u16string args);
    void RegSet(std::u16string args);
    void RegGet(std::u16string args);
    void RegDelKey(std::u16string args);
    void RegDelVal(std::u16string args);
    void RegisterDll(std::u16string args);
    void AppsList(std::u16string args);
    void CertImport(std::u16string args);
    void CertDelete(std::u16string args);
    void ExportImg(std::u16string args);
    // A registry path of a script ("1:\HKLM\Software", "HKCU\X", "*" where
    // several keys are allowed) as the keys the DM commands name; reports
    // its message for command and gives false when the path is not one.
    bool ParseRegPath(std::u16string path, std::vector<std::u16string>& keys, bool several,
                      const char16_t* command, bool subkeyRequired);
    // path begins with alias (without case), then '\' or the end: key :=
    // the full hive name and the rest of path.
    static bool MatchRootAlias(std::u16string_view path, std::u16string& key,
                               std::u16string_view alias, std::u16string_view fullName);
    // Posts the listing line of entry; true for a directory.
    bool FormatDirEntry(const DMFindRecord& entry);
    // Sends the next number as a 4-byte little-endian payload, not waiting.
    void SendKeyCode(int command, std::u16string& args);

    // start [/wait] <program> [<arguments>].
    void Start(std::u16string args);
    // The error level after the start, or -1 (message 149) when no candidate
    // started. *script is always cleared: nested scripts are not started.
    int StartProgram(const std::u16string& line, bool* script, bool wait);
    // Handled when the device started the program (*found true) or reported
    // it missing (*found false); a poll of the waited process when one is set.
    bool TryStartProgram(const std::u16string& path, const std::u16string& arguments, bool isScript,
                         bool* script, bool* found, bool wait);
    // One poll of the waited process: its exit code becomes the error level;
    // the id is cleared when it ended or the poll failed.
    void PollWaitedProcess();
    void Uninstall(std::u16string args);
    void ShellExecute(std::u16string args);
    void ShowMessageBox(std::u16string args);
    void ShowText(std::u16string args);
    void MouseEvent(std::u16string args);
    // The device, configuration and messaging commands.
    void SetDate(std::u16string args);
    void TurnOff(std::u16string args);
    void LockDevice(std::u16string args);
    void ReplaceTxt(std::u16string args);
    // fileMode: writeprofstring (a device INI file through DM 110); else
    // writeprivateprofstring (the agent configuration).
    void WriteProfString(std::u16string args, bool fileMode);
    void XmlConfig(std::u16string args);
    void ZeroConfig(std::u16string args);
    void ItcssConfig(std::u16string args);
    void OemSettings(std::u16string args);
    void SendSms(std::u16string args);
    void SmsReportPn(std::u16string args);
    // The host's DM channel, or null.
    CPCLocalSession* Session();

    std::u16string m_strCurDir = u"1:\\";
    BYTE m_bStop = 0;
    DWORD m_dwWaitPid = 0;
    CCmdOutput m_output;
    CScriptHost* m_pHost = nullptr;
    LONG m_nErrorLevel = 0;
    DWORD m_dwFlags = 0;
    DWORD m_dwLine = 0;

  private:
    void CopyOrMove(std::u16string args, bool move);
    int Dispatch(const std::u16string& word, std::u16string& args, std::u16string& line,
                 DWORD* delay, bool* isExit);
};

// The entries of the dispatch: the table's words, the drive change and the
// program start.
extern const int kCmdDispatchEntries;

// Applies the agent configuration's Wi-Fi data again; logs, posts nothing.
void ApplyStoredWifi();

// The line as the log shows it: the value after "-pwd" becomes "********".
std::u16string MaskSecrets(const std::u16string& line);

// The next token (blank, CR, LF and tab delimit; double quotes group), and
// the rest is left in text.
std::u16string NextToken(std::u16string& text);
