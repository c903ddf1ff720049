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
    {DMCode::EndSession, "end of session", "", "none", Nil, X, 0, true},
    {DMCode::NoOperation, "no operation", "", "", St, S, 0, true},
    {DMCode::SupportQuery, "support query", "u32 code, u32, u32", "", St, S, 0, true},
    {DMCode::GetInfo, "DM::GetInfo", "b selector", "by selector", NoSt, S, 0, true},
    {DMCode::SoftReset, "soft reset", "", "none", Nil, X, 0x1, true},
    {DMCode::HardReset, "hard reset", "", "none", Nil, X, 0x2, true},
    {DMCode::TurnOff, "turn off", "", "none", Nil, X, 0x1000, false},
    {DMCode::DeviceUuid, "device UUID", "", "u32 16 and 16 bytes, or u32 0", NoSt, S, 0, true},
    {DMCode::SetDate, "DM::SetDate", "b with-time, u32 month, day, year, hour, minute, second", "",
     St, S, 0x1000, true},
    {DMCode::KeyDown, "key down", "raw", "none", Nil, X, 0x4, false},
    {DMCode::KeyUp, "key up", "raw", "none", Nil, X, 0x4, false},
    {DMCode::KeyPress, "key press", "raw", "none", Nil, X, 0x4, false},
    {DMCode::KeyText, "key text", "raw", "none", Nil, X, 0x4, false},
    {DMCode::KeyCode, "key code", "raw", "none", Nil, X, 0x4, false},
    {DMCode::KeyInput, "key input", "raw", "none", Nil, X, 0x4, false},
    {DMCode::MouseEvent, "mouse event", "raw", "none", Nil, X, 0x4, false},
    {DMCode::ConnectionFlags, "connection flags",
     "u32 flags, u32, u32 options[, u32 when options & 4]", "none", Nil, X, 0x8, true},
    {DMCode::CreateProcess, "DM::CreateProcess", "s executable, s arguments, b wait",
     "u32 process id", St, A, 0x80, true},
    {DMCode::ProcessStatus, "DM::ProcessStatus", "u32 process id", "b active, u32 exit code", St, S,
     0x40, true},
    {DMCode::ShellExecute, "DM::ShellExecute", "s file, s verb, u32 wait seconds", "", St, S, 0x80,
     true},
    {DMCode::CallDllFunction, "DM::CallDllFunction", "s library:function", "none", Nil, X, 0x80,
     true},
    {DMCode::RegEnumKeys, "DM::RegEnumKeys", "s key", "u32 n, n x (s name, b has subkeys)", St, S,
     0x100, true},
    {DMCode::RegGetValuesByPath, "DM::RegGetValuesByPath", "s key",
     "u32 n, n x (s name, u32 type, u32 size, bytes)", St, S, 0x100, true},
    {DMCode::RegSet, "DM::RegSet", "s key, b operation, s name[, u32 type, u32 or blob]", "", St, S,
     0x200, true},
    {DMCode::RegGetValue, "RegGetValue", "s key, s value", "u32 type, u32 size, bytes", St, S,
     0x200, true},
    {DMCode::RegExport, "DM::RegExport", "s key, s file, b append, b UTF-16, s root", "", St, S,
     0x100, true},
    {DMCode::RegImport, "DM::RegImport", "s file", "", St, S, 0x200, true},
    {DMCode::RegSearch, "registry search",
     "s root, s key, s value, s text, b keys, b values, b data, b words",
     "u32 found[, s key[, s value]]", NoSt, A, 0x100, true},
    {DMCode::FileAttributes, "DM::FileAttributes", "s path, u32 set, u32 clear", "u32 attributes",
     St, S, 0x400, true},
    {DMCode::DirExists, "DM::DirExists", "s path", "", St, S, 0x400, true},
    {DMCode::GetDir, "DM::GetDir", "s pattern, b directories only", "find records", St, S, 0x400,
     true},
    {DMCode::ListDirectoryTree, "ListDirectoryTree", "s directory, s pattern, b recurse",
     "find records", St, A, 0x400, true},
    {DMCode::HasSubdirs, "DM::HasSubdirs", "s pattern", "b has subdirectory", NoSt, S, 0x400, true},
    {DMCode::DeleteFile, "DM::DeleteFile", "s path", "", St, S, 0x800, true},
    {DMCode::CopyFiles, "DM::CopyFiles", "s source, s target, b overwrite", "", St, S, 0x800, true},
    {DMCode::MoveFiles, "DM::MoveFiles", "s source, s target, b overwrite", "", St, S, 0x800, true},
    {DMCode::CreateDirectory, "DM::CreateDirectory", "s path", "", St, S, 0x800, true},
    {DMCode::RemoveDirectory, "DM::RemoveDirectory", "s path", "", St, S, 0x800, true},
    {DMCode::MoveFile, "DM::MoveFile", "s old, s new", "", St, S, 0x800, true},
    {DMCode::PutFileBegin, "DM::PutFileBegin", "s path, u32, u32 block size, u32 compressed",
     "u32 compressed", St, S, 0x800, true},
    {DMCode::GetFileBegin, "DM::GetFileBegin", "s path, u32 block size, u32 compressed",
     "u32 size, u32 attributes, 6 x u32 times, u32 compressed", St, S, 0x400, true},
    {DMCode::PutFileBlock, "DM::PutFileBlock", "raw", "", St, S, 0x800, true},
    {DMCode::GetFileBlock, "DM::GetFileBlock", "u32 offset, u32 length", "raw", St, S, 0x400, true},
    {DMCode::Properties, "properties", "s path", "1088-byte record", St, A, 0x400, true},
    {DMCode::SetFileAttrTime, "DM::SetFileAttrTime", "s path, u32 attributes[, u32 low, u32 high]",
     "", St, S, 0x800, true},
    {DMCode::DeleteDirectoryTree, "DeleteDirectoryTree", "s path", "", St, A, 0x800, true},
    {DMCode::SetFileTime, "DM::SetFileTime", "s path, u32 low, u32 high", "", St, S, 0x800, true},
    {DMCode::GetDeviceFreeSpace, "CDOSMgr::GetDeviceFreeSpace", "s path", "u32 high, u32 low", St,
     S, 0x400, true},
    {DMCode::WriteIniString, "DM::WriteIniString", "s file, s section, s key, s value", "", St, S,
     0x800, true},
    {DMCode::ReplaceText, "DM::ReplaceText", "s find, s replacement, s file", "", St, S, 0x800,
     true},
    {DMCode::ExpandMacros, "DM::ExpandMacros", "s text", "s text", NoSt, S, 0x4, true},
    {DMCode::MessageBox, "message box", "s text, u32 time-out, b kind, b default", "b button", NoSt,
     A, 0x4, true},
    {DMCode::ShowText, "show text", "s text, b flag", "none", Nil, A, 0x4, true},
    {DMCode::Uninstall, "DM::Uninstall", "s application", "u32 process id", St, S, 0x1000, true},
    {DMCode::Wipe, "wipe", "u32 delay", "none", Nil, X, 0x2, false},
    {DMCode::SendSms, "DM::SendSms", "u32, s recipients, s text", "", St, S, 0x1000, true},
    {DMCode::SmsReport, "short-message report", "", "", St, S, 0x1000, true},
    {DMCode::CertInstall, "DM::CertInstall", "s file, s store, u32 location, s password", "", St, S,
     0x1000, true},
    {DMCode::XmlConfig, "DM::XmlConfig", "s file, s result file", "", St, S, 0x1000, true},
    {DMCode::ZeroConfig, "DM::ZeroConfig", "s profile file", "", St, S, 0x1000, true},
    {DMCode::RegisterDll, "RegisterDll", "b register, s library", "", St, S, 0x1000, true},
    {DMCode::CertDelete, "CerDelete", "s subject, s serial, s store, u32 location", "", St, S, 0,
     true},
    {DMCode::ImageExport, "image export", "s path, s path, u32 3 or 1", "none", Nil, X, 0, false},
    {DMCode::LockDevice, "CDOSMgr::LockDevice", "u32 minutes", "", St, S, 0, true},
    {DMCode::OemSettings, "OEMSettings", "s library, s function, u32 type, s file", "", St, S, 0,
     true},
    {DMCode::ItcssConfig, "DM::ItcssConfig", "s file", "", St, S, 0, true},
};

const int kDMCommandCount = int(sizeof(kDMCommands) / sizeof(kDMCommands[0]));

const DMCommand* FindDMCommand(int code) {
    for (const DMCommand& c : kDMCommands)
        if (c.code == code) return &c;
    return nullptr;
}

bool DMAnswersUnsupported(int code) {
    return code == DMCode::TurnOff || code == DMCode::Wipe || code == DMCode::ImageExport;
}
