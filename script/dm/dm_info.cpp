#include "platform/net/hal_device_id.h"
#include "platform/shell/res_library.h"
#include "platform/shell/shell_folder.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

namespace {

// The device's protocol version "10.10" as major * 256 + minor, and its build.
constexpr DWORD kProtocolVersion = (10 << 8) | 10;
constexpr DWORD kProtocolBuild = 12246;

std::u16string LoaderPath() {
    WCHAR module[MAX_PATH + 1] = {};
    GetModuleFileName(nullptr, module, MAX_PATH);
    _wcslwr(module);
    std::u16string path(module);
    if (path.find(u"linkstarter") != std::u16string::npos) return path;
    WCHAR startup[MAX_PATH] = {};
    GetSpecialFolderPath(startup, CSIDL_STARTUP, u"\\Windows\\StartUp", nullptr);
    return std::u16string(startup) + u"\\Linkstarter.exe";
}

} // namespace

DWORD DMLastError() {
    DWORD e = GetLastError();
    return e ? e : DWORD(E_FAIL);
}

BOOL DMGetInfo(CCommMsgBase& request) {
    PDRecord* record = g_PD.ThreadGetData();
    if (!record || !request.m_pBody) return FALSE;
    MB& payload = *request.m_pBody;
    BYTE selector = DMArgs(payload).Byte();
    payload.Empty();
    switch (selector) {
    case 0:
        PushU32(payload, record->dos.m_dwLastStatus);
        break;
    case 1:
        PushU32(payload, kProtocolVersion);
        PushU32(payload, kProtocolBuild);
        break;
    case 2:
        PushDMString(payload, g_szWindowsFolder);
        break;
    case 3:
        PushDMString(payload, LoaderPath());
        break;
    case 4:
        PushDMString(payload, u"");
        PushDMString(payload, u"");
        break;
    default:
        break;
    }
    return PP::SendReply(record->session, request, -1) == 0;
}

BOOL DMDeviceUuid(CCommMsgBase& request) {
    PDRecord* record = g_PD.ThreadGetData();
    if (!record || !request.m_pBody) return FALSE;
    record->dos.m_dwLastStatus = 0;
    MB& payload = *request.m_pBody;
    payload.Empty();
    int kind = 0;
    std::unique_ptr<BYTE[]> uuid = GetHalDeviceUuid(&kind);
    if (uuid) {
        PushU32(payload, 16);
        payload.Append(uuid.get(), 16);
    } else {
        PushU32(payload, 0);
    }
    return PP::SendReply(record->session, request, -1) == 0;
}
