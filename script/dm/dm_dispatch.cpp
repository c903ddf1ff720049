#include "script/dm/dm_dispatch.h"

#include "script/dm/dm_async.h"
#include "script/dm/dm_handlers.h"
#include "script/dm_client/dm_codes.h"

#include <array>

namespace {

// The handler of each code the server answers itself; the asynchronous codes
// of the command set go to the worker, which runs their operations. The loop
// answers a served code without a handler with status 50.
struct Served {
    int code;
    DMHandler handler;
};

constexpr Served kServed[] = {
    {DMCode::GetInfo, DMGetInfo},
    {DMCode::DeviceUuid, DMDeviceUuid},
    {DMCode::SetDate, DMSetDate},
    {DMCode::ProcessStatus, DMProcessStatus},
    {DMCode::ShellExecute, DMShellExecute},
    {DMCode::CallDllFunction, DMCallDllFunction},
    {DMCode::RegEnumKeys, DMRegEnumKeys},
    {DMCode::RegGetValuesByPath, DMRegGetValuesByPath},
    {DMCode::RegSet, DMRegSet},
    {DMCode::RegGetValue, DMRegGetValue},
    {DMCode::RegExport, DMRegExport},
    {DMCode::RegImport, DMRegImport},
    {DMCode::FileAttributes, DMFileAttributes},
    {DMCode::DirExists, DMDirExists},
    {DMCode::GetDir, DMGetDir},
    {DMCode::HasSubdirs, DMHasSubdirs},
    {DMCode::DeleteFile, DMDeleteFile},
    {DMCode::CopyFiles, DMCopyFiles},
    {DMCode::MoveFiles, DMMoveFiles},
    {DMCode::CreateDirectory, DMCreateDirectory},
    {DMCode::RemoveDirectory, DMRemoveDirectory},
    {DMCode::MoveFile, DMMoveFile},
    {DMCode::PutFileBegin, DMPutFileBegin},
    {DMCode::GetFileBegin, DMGetFileBegin},
    {DMCode::PutFileBlock, DMPutFileBlock},
    {DMCode::GetFileBlock, DMGetFileBlock},
    {DMCode::SetFileAttrTime, DMSetFileAttrTime},
    {DMCode::SetFileTime, DMSetFileTime},
    {DMCode::GetDeviceFreeSpace, DMGetDeviceFreeSpace},
    {DMCode::WriteIniString, DMWriteIniString},
    {DMCode::ReplaceText, DMReplaceText},
    {DMCode::ExpandMacros, DMExpandMacros},
    {DMCode::Uninstall, DMUninstall},
    {DMCode::SendSms, DMSendSms},
    {DMCode::CertInstall, DMCertInstall},
    {DMCode::XmlConfig, DMXmlConfig},
    {DMCode::ZeroConfig, DMZeroConfig},
    {DMCode::RegisterDll, DMRegisterDll},
    {DMCode::CertDelete, DMCertDelete},
    {DMCode::LockDevice, DMLockDevice},
    {DMCode::OemSettings, DMOemSettings},
    {DMCode::ItcssConfig, DMItcssConfig},
};

std::array<DMHandler, 256> BuildTable() {
    std::array<DMHandler, 256> t{};
    for (const Served& s : kServed)
        t[size_t(s.code)] = s.handler;
    for (int i = 0; i < kDMCommandCount; i++)
        if (kDMCommands[i].mode == DMMode::Async) t[kDMCommands[i].code] = DMRunAsync;
    return t;
}

std::array<DMHandler, 256>& Table() {
    static std::array<DMHandler, 256> table = BuildTable();
    return table;
}

} // namespace

DMHandler DMHandlerFor(int code) {
    return code >= 0 && code < 256 ? Table()[size_t(code)] : nullptr;
}

DMHandler SetDMHandler(int code, DMHandler handler) {
    if (code < 0 || code >= 256) return nullptr;
    DMHandler old = Table()[size_t(code)];
    Table()[size_t(code)] = handler;
    return old;
}
