#include "platform/device/device_id.h"

#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/net/hal_device_id.h"
#include "platform/net/ip_helper.h"
#include "platform/reg.h"

#include <algorithm>
#include <cstring>

namespace {

bool AllZero(const BYTE* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](BYTE b) { return b == 0; });
}

using LxeGetUuidFn = int (*)(char* buffer);

// The LXE library's UUID in braces; false when there is none.
bool LxeUuid(CDeviceID& id) {
    HMODULE lxe = LoadLibrary(u"LXEAPI.dll");
    if (!lxe) return false;
    LogEvent(u"CDeviceID::GenerateID - LXE device identified and LXEAPI.dll is loaded.");
    auto get = reinterpret_cast<LxeGetUuidFn>(GetProcAddress(lxe, u"LXEInfoGetUUID"));
    if (!get) {
        LogEvent(u"CDeviceID::GenerateID - Cannot locate LXEInfoGetUUID function in LXEAPI.dll.");
        FreeLibrary(lxe);
        return false;
    }
    char uuid[MAX_PATH] = {};
    int result = get(uuid);
    uuid[MAX_PATH - 1] = 0;
    bool ok = result == 1 && uuid[0];
    if (ok) {
        // Room for the braces and the terminator.
        WCHAR text[MAX_PATH - 2] = {};
        int n = MultiByteToWideChar(CP_ACP, 0, uuid, -1, text, MAX_PATH - 2);
        text[MAX_PATH - 3] = 0;
        ok = n > 0 && text[0];
        if (ok) {
            wsprintf(id.DeviceID, u"{%s}", text);
            id.DeviceIDType = 3;
        }
    }
    FreeLibrary(lxe);
    return ok;
}

// Type 8: the preset and platform IDs in hexadecimal; an empty or all-zero
// pair identifies nothing.
bool PresetPlatformText(CDeviceID& id) {
    WCHAR text[81] = {};
    if (!FormatHalDeviceId(text)) return false;
    bool meaningful = false;
    for (const WCHAR* p = text; *p; ++p)
        if (*p != u'0' && *p != u'-') meaningful = true;
    if (!meaningful) return false;
    wcscpy(id.DeviceID, text);
    return true;
}

// The default method: the HAL UUID, else the HAL device ID.
bool DefaultIdBytes(BYTE* bytes, int* type) {
    DWORD returned = 0;
    std::memset(bytes, 0, 16);
    if (KernelIoControl(IOCTL_HAL_GET_UUID, nullptr, 0, bytes, 16, &returned) && returned == 16 &&
        !AllZero(bytes, 16)) {
        *type = 3;
        return true;
    }
    int kind = 0;
    std::unique_ptr<BYTE[]> id = GetHalDeviceUuid(&kind);
    if (!id) return false;
    std::memcpy(bytes, id.get(), 16);
    *type = kind == 1 ? 1 : 2;
    return true;
}

bool ValidNameStart(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool ValidNameChar(WCHAR c) {
    return ValidNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

} // namespace

void FormatGuidText(const BYTE* b, LPWSTR text) {
    DWORD d1 = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    unsigned d2 = b[4] | b[5] << 8;
    unsigned d3 = b[6] | b[7] << 8;
    wsprintf(text, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, b[8], b[9],
             b[10], b[11], b[12], b[13], b[14], b[15]);
}

bool CDeviceID::Load() {
    DeviceID[0] = 0;
    DeviceIDType = 0;
    WCHAR folder[MAX_PATH] = {};
    // Without an agent folder there is no file to read: nothing is stored.
    if (!GetZdaDir(folder)) return false;
    CString path = AgentIniPathIn(CString(folder));
    if (path.IsEmpty()) return false;
    Ini::Get(u"Device", u"DeviceID", u"", DeviceID, MAX_PATH, path);
    WCHAR type[80] = {};
    Ini::Get(u"Device", u"DeviceIDType", u"", type, 80, path);
    DeviceIDType = _wtoi(type);
    if (unsigned(DeviceIDType) > 9) DeviceIDType = 0;
    NameType = Ini::GetInt(u"Device", u"NameType", path);
    if (NameType > 2) NameType = 2;
    Ini::Get(u"Device", u"DeviceName", u"", DeviceName, MAX_PATH, path);
    return DeviceIDType != 0 && DeviceID[0] != 0;
}

bool CDeviceID::Save() {
    DWORD changed = m_dwChanged;
    m_dwChanged = 0;
    if (!changed) return true;
    CBexaConfig config;
    if (config.OpenKey(u"Device", KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    if (changed & kIdChanged) {
        config.SetStringValue(u"DeviceID", DeviceID);
        config.SetDWORDValue(u"DeviceIDType", DWORD(DeviceIDType));
    }
    if (changed & kNameChanged) {
        config.SetStringValue(u"DeviceName", DeviceName);
        config.SetDWORDValue(u"NameType", DWORD(NameType));
        CopyDeviceName();
    }
    config.CloseKey();
    CBexaConfig::Export(TRUE);
    return true;
}

bool GetSpiUuid(CDeviceID& id) {
    BYTE uuid[16] = {};
    if (!SystemParametersInfo(SPI_GETUUID, sizeof uuid, uuid, 0) || AllZero(uuid, sizeof uuid)) {
        id.DeviceIDType = 8;
        return false;
    }
    FormatGuidText(uuid, id.DeviceID);
    LogDebug(u"GetSpiUuid: %s", id.DeviceID);
    return true;
}

bool CDeviceID::GenerateID() {
    DeviceID[0] = 0;
    bool made = false;
    if (DeviceIDType == 6) {
        made = LoadIpHelper() && GetMacAddressString(DeviceID) && DeviceID[0];
        if (!made) {
            DeviceID[0] = 0;
            LogError(u"CDeviceID::GenerateID Get MAC Fail, use Manufacturer ID.");
        }
    }
    if (!made) made = LxeUuid(*this);
    if (!made && DeviceIDType == 9) made = GetSpiUuid(*this);
    if (!made && DeviceIDType == 8) made = PresetPlatformText(*this);
    if (!made) {
        DeviceIDType = 0;
        DeviceID[0] = 0;
        BYTE bytes[16];
        int type = 0;
        if (!DefaultIdBytes(bytes, &type)) return false;
        DeviceIDType = type;
        FormatGuidText(bytes, DeviceID);
    }
    m_dwChanged |= kIdChanged;
    Save();
    return true;
}

bool CopyDeviceName() {
    if (CBexaConfig::GetProfileInt(u"Device", u"CopyName", 0) == 0) return true;
    WCHAR name[MAX_PATH] = {};
    CBexaConfig::GetProfileString(u"Device", u"DeviceName", name, MAX_PATH);
    WCHAR copy[16] = {};
    int n = 0;
    for (; n < 15 && name[n]; ++n) {
        if (!(n == 0 ? ValidNameStart(name[n]) : ValidNameChar(name[n]))) {
            n = 0;
            break;
        }
        copy[n] = name[n];
    }
    if (n == 0) {
        LogError(u"Windows device name not set--validation failed.");
        return true;
    }
    copy[n] = 0;
    CReg ident;
    if (ident.Open(u"Ident", KEY_SET_VALUE) == ERROR_SUCCESS) ident.SetStringValue(u"Name", copy);
    return true;
}
