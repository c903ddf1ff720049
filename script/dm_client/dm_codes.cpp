#include "script/dm_client/dm_codes.h"

namespace {

constexpr DMReply St = DMReply::Status;
constexpr DMReply NoSt = DMReply::NoStatus;
constexpr DMReply Nil = DMReply::None;
constexpr DMMode S = DMMode::Sync;
constexpr DMMode A = DMMode::Async;
constexpr DMMode X = DMMode::Never;

} // namespace

const DMCommand kDMCommands[] = {
    {0, "end of session", "", "none", Nil, X, 0, true},
    {3, "no operation", "", "", St, S, 0, true},
    {7, "support query", "u32 code, u32, u32", "", St, S, 0, true},
    {22, "DM::GetInfo", "b selector", "by selector", NoSt, S, 0, true},
    {23, "soft reset", "", "none", Nil, X, 0x1, true},
    {24, "hard reset", "", "none", Nil, X, 0x2, true},
    {25, "turn off", "", "none", Nil, X, 0x1000, false},
    {26, "device UUID", "", "u32 16 and 16 bytes, or u32 0", NoSt, S, 0, true},
    {27, "DM::SetDate", "b with-time, u32 month, day, year, hour, minute, second", "", St, S,
     0x1000, true},
    {40, "key down", "raw", "none", Nil, X, 0x4, false},
    {41, "key up", "raw", "none", Nil, X, 0x4, false},
    {42, "key press", "raw", "none", Nil, X, 0x4, false},
    {43, "key text", "raw", "none", Nil, X, 0x4, false},
    {44, "key code", "raw", "none", Nil, X, 0x4, false},
    {45, "key input", "raw", "none", Nil, X, 0x4, false},
    {47, "mouse event", "raw", "none", Nil, X, 0x4, false},
    {62, "connection flags", "u32 flags, u32, u32 options[, u32 when options & 4]", "none", Nil, X,
     0x8, true},
    {72, "DM::CreateProcess", "s executable, s arguments, b wait", "u32 process id", St, A, 0x80,
     true},
    {73, "DM::ProcessStatus", "u32 process id", "b active, u32 exit code", St, S, 0x40, true},
    {76, "DM::ShellExecute", "s file, s verb, u32 wait seconds", "", St, S, 0x80, true},
    {77, "DM::CallDllFunction", "s library:function", "none", Nil, X, 0x80, true},
    {80, "DM::RegEnumKeys", "s key", "u32 n, n x (s name, b has subkeys)", St, S, 0x100, true},
    {81, "DM::RegGetValuesByPath", "s key", "u32 n, n x (s name, u32 type, u32 size, bytes)", St, S,
     0x100, true},
    {82, "DM::RegSet", "s key, b operation, s name[, u32 type, u32 or blob]", "", St, S, 0x200,
     true},
    {83, "RegGetValue", "s key, s value", "u32 type, u32 size, bytes", St, S, 0x200, true},
    {84, "DM::RegExport", "s key, s file, b append, b UTF-16, s root", "", St, S, 0x100, true},
    {85, "DM::RegImport", "s file", "", St, S, 0x200, true},
    {86, "registry search", "s root, s key, s value, s text, b keys, b values, b data, b words",
     "u32 found[, s key[, s value]]", NoSt, A, 0x100, true},
    {90, "DM::FileAttributes", "s path, u32 set, u32 clear", "u32 attributes", St, S, 0x400, true},
    {91, "DM::DirExists", "s path", "", St, S, 0x400, true},
    {92, "DM::GetDir", "s pattern, b directories only", "find records", St, S, 0x400, true},
    {93, "ListDirectoryTree", "s directory, s pattern, b recurse", "find records", St, A, 0x400,
     true},
    {94, "DM::HasSubdirs", "s pattern", "b has subdirectory", NoSt, S, 0x400, true},
    {95, "DM::DeleteFile", "s path", "", St, S, 0x800, true},
    {96, "DM::CopyFiles", "s source, s target, b overwrite", "", St, S, 0x800, true},
    {97, "DM::MoveFiles", "s source, s target, b overwrite", "", St, S, 0x800, true},
    {98, "DM::CreateDirectory", "s path", "", St, S, 0x800, true},
    {99, "DM::RemoveDirectory", "s path", "", St, S, 0x800, true},
    {100, "DM::MoveFile", "s old, s new", "", St, S, 0x800, true},
    {101, "DM::PutFileBegin", "s path, u32, u32 block size, u32 compressed", "u32 compressed", St,
     S, 0x800, true},
    {102, "DM::GetFileBegin", "s path, u32 block size, u32 compressed",
     "u32 size, u32 attributes, 6 x u32 times, u32 compressed", St, S, 0x400, true},
    {103, "DM::PutFileBlock", "raw", "", St, S, 0x800, true},
    {104, "DM::GetFileBlock", "u32 offset, u32 length", "raw", St, S, 0x400, true},
    {105, "properties", "s path", "1088-byte record", St, A, 0x400, true},
    {106, "DM::SetFileAttrTime", "s path, u32 attributes[, u32 low, u32 high]", "", St, S, 0x800,
     true},
    {107, "DeleteDirectoryTree", "s path", "", St, A, 0x800, true},
    {108, "DM::SetFileTime", "s path, u32 low, u32 high", "", St, S, 0x800, true},
    {109, "CDOSMgr::GetDeviceFreeSpace", "s path", "u32 high, u32 low", St, S, 0x400, true},
    {110, "DM::WriteIniString", "s file, s section, s key, s value", "", St, S, 0x800, true},
    {111, "DM::ReplaceText", "s find, s replacement, s file", "", St, S, 0x800, true},
    {128, "DM::ExpandMacros", "s text", "s text", NoSt, S, 0x4, true},
    {129, "message box", "s text, u32 time-out, b kind, b default", "b button", NoSt, A, 0x4, true},
    {130, "show text", "s text, b flag", "none", Nil, A, 0x4, true},
    {140, "DM::Uninstall", "s application", "u32 process id", St, S, 0x1000, true},
    {141, "wipe", "u32 delay", "none", Nil, X, 0x2, false},
    {142, "DM::SendSms", "u32, s recipients, s text", "", St, S, 0x1000, true},
    {143, "short-message report", "", "", St, S, 0x1000, true},
    {144, "DM::CertInstall", "s file, s store, u32 location, s password", "", St, S, 0x1000, true},
    {145, "DM::XmlConfig", "s file, s result file", "", St, S, 0x1000, true},
    {146, "DM::ZeroConfig", "s profile file", "", St, S, 0x1000, true},
    {147, "RegisterDll", "b register, s library", "", St, S, 0x1000, true},
    {148, "CerDelete", "s subject, s serial, s store, u32 location", "", St, S, 0, true},
    {180, "image export", "s path, s path, u32 3 or 1", "none", Nil, X, 0, false},
    {181, "CDOSMgr::LockDevice", "u32 minutes", "", St, S, 0, true},
    {182, "OEMSettings", "s library, s function, u32 type, s file", "", St, S, 0, true},
    {183, "DM::ItcssConfig", "s file", "", St, S, 0, true},
};

const int kDMCommandCount = int(sizeof(kDMCommands) / sizeof(kDMCommands[0]));

const DMCommand* FindDMCommand(int code) {
    for (const DMCommand& c : kDMCommands)
        if (c.code == code) return &c;
    return nullptr;
}

bool DMAnswersUnsupported(int code) {
    return code == 25 || code == 141 || code == 180;
}
