#include "script/dm/dm_dispatch.h"

#include "script/dm/dm_async.h"
#include "script/dm/dm_handlers.h"

#include <array>

namespace {

// The file, registry, certificate, process and configuration handlers fill
// the other slots; the loop answers a served code with an empty slot with
// status 50.
std::array<DMHandler, 256> BuildTable() {
    std::array<DMHandler, 256> t{};
    t[22] = DMGetInfo;
    t[26] = DMDeviceUuid;
    t[27] = DMSetDate;
    t[73] = DMProcessStatus;
    t[76] = DMShellExecute;
    t[77] = DMCallDllFunction;
    t[128] = DMExpandMacros;
    t[140] = DMUninstall;
    t[142] = DMSendSms;
    t[145] = DMXmlConfig;
    t[146] = DMZeroConfig;
    t[181] = DMLockDevice;
    t[182] = DMOemSettings;
    t[183] = DMItcssConfig;
    const DMHandler files[] = {
        DMFileAttributes,  DMDirExists,       DMGetDir,       nullptr,
        DMHasSubdirs,      DMDeleteFile,      DMCopyFiles,    DMMoveFiles,
        DMCreateDirectory, DMRemoveDirectory, DMMoveFile,     DMPutFileBegin,
        DMGetFileBegin,    DMPutFileBlock,    DMGetFileBlock, nullptr,
        DMSetFileAttrTime, nullptr,           DMSetFileTime,  DMGetDeviceFreeSpace,
        DMWriteIniString,  DMReplaceText,
    };
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++)
        t[90 + i] = files[i];
    const DMHandler registry[] = {
        DMRegEnumKeys, DMRegGetValuesByPath, DMRegSet, DMRegGetValue,
        DMRegExport,   DMRegImport,          nullptr,
    };
    for (size_t i = 0; i < sizeof registry / sizeof registry[0]; i++)
        t[80 + i] = registry[i];
    // The asynchronous codes go to the worker, which runs their operations.
    for (int code : {72, 86, 93, 105, 107, 129, 130})
        t[size_t(code)] = DMRunAsync;
    t[144] = DMCertInstall;
    t[147] = DMRegisterDll;
    t[148] = DMCertDelete;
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
