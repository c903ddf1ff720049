// The DM command set: one row per code that a client sends or the server
// serves, read by the server loop, the client stubs and the access check.
// Layouts name the payload elements in order (u32, b, s, blob, raw, find
// records); statuses are Win32 codes or negative HRESULTs.
#pragma once

#include "ce/ce.h"

// Message flags of a DM request or reply.
constexpr DWORD kDMFlagReplyWanted = 0x04;
constexpr DWORD kDMFlagReply = 0x08;
constexpr DWORD kDMFlagStatus = 0x10;

// Size of a directory-entry record and the attribute bit that marks a
// directory with at least one subdirectory (directory-only listings).
constexpr int kDMFindRecordSize = 560;
constexpr DWORD kDMHasSubdirs = 0x800000;

// The status of a code that the script server does not serve but a script
// client waits for.
constexpr DWORD kDMNotSupported = ERROR_NOT_SUPPORTED;

// The DM command numbers, each written here only.
namespace DMCode {
enum : BYTE {
    EndSession = 0,
    NoOperation = 3,
    SupportQuery = 7,
    GetInfo = 22,
    SoftReset = 23,
    HardReset = 24,
    TurnOff = 25,
    DeviceUuid = 26,
    SetDate = 27,
    KeyDown = 40,
    KeyUp = 41,
    KeyPress = 42,
    KeyText = 43,
    KeyCode = 44,
    KeyInput = 45,
    MouseEvent = 47,
    ConnectionFlags = 62,
    CreateProcess = 72,
    ProcessStatus = 73,
    ShellExecute = 76,
    CallDllFunction = 77,
    RegEnumKeys = 80,
    RegGetValuesByPath = 81,
    RegSet = 82,
    RegGetValue = 83,
    RegExport = 84,
    RegImport = 85,
    RegSearch = 86,
    FileAttributes = 90,
    DirExists = 91,
    GetDir = 92,
    ListDirectoryTree = 93,
    HasSubdirs = 94,
    DeleteFile = 95,
    CopyFiles = 96,
    MoveFiles = 97,
    CreateDirectory = 98,
    RemoveDirectory = 99,
    MoveFile = 100,
    PutFileBegin = 101,
    GetFileBegin = 102,
    PutFileBlock = 103,
    GetFileBlock = 104,
    Properties = 105,
    SetFileAttrTime = 106,
    DeleteDirectoryTree = 107,
    SetFileTime = 108,
    GetDeviceFreeSpace = 109,
    WriteIniString = 110,
    ReplaceText = 111,
    ExpandMacros = 128,
    MessageBox = 129,
    ShowText = 130,
    Uninstall = 140,
    Wipe = 141,
    SendSms = 142,
    SmsReport = 143,
    CertInstall = 144,
    XmlConfig = 145,
    ZeroConfig = 146,
    RegisterDll = 147,
    CertDelete = 148,
    ImageExport = 180,
    LockDevice = 181,
    OemSettings = 182,
    ItcssConfig = 183,
};
} // namespace DMCode

enum class DMReply : BYTE {
    None,     // never answered
    Status,   // answered with a status
    NoStatus, // answered without a status
};

enum class DMMode : BYTE {
    Sync,  // S: answered by the server thread
    Async, // A: a remote session's worker; the script server runs it inline
    Never, // -: not answered
};

struct DMCommand {
    BYTE code;
    const char* name;
    const char* request;
    const char* reply;
    DMReply answer;
    DMMode mode;
    DWORD access; // the session access bit a remote session needs
    // False for the codes clients send that the server does not serve.
    bool served;
};

extern const DMCommand kDMCommands[];
extern const int kDMCommandCount;

// The row of code, or null for a code outside the set.
const DMCommand* FindDMCommand(int code);

// Codes the script client waits for and the script server does not serve:
// answered with kDMNotSupported and an empty payload.
bool DMAnswersUnsupported(int code);
