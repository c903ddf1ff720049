#include "script/interpreter/fw_env.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/net/ip_helper.h"
#include "platform/net/ndis_adapter.h"
#include "platform/net/tapi_helper.h"
#include "platform/reg.h"
#include "script/interpreter/script_text.h"

namespace {

constexpr size_t kFWConfigLength = 8; // "FWCONFIG"

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool ConfigValue(LPCWSTR section, LPCWSTR name, std::u16string& value) {
    WCHAR buffer[MAX_PATH] = {};
    if (CBexaConfig::GetProfileString(section, name, buffer, MAX_PATH) <= 0 || !buffer[0])
        return false;
    value = buffer;
    return true;
}

bool FileThere(LPCWSTR path) {
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool FWConfig(const std::u16string& name, std::u16string& value) {
    static const char16_t kPanel[] = u"\\windows\\ctlpnl.exe";
    static const char16_t kApplet[] = u"\\windows\\deviceconfig.cpl";
    if (!FileThere(kPanel)) {
        LogError(u"cannot find ctlpnl.exe");
        return false;
    }
    if (!FileThere(kApplet)) {
        LogError(u"cannot find deviceconfig.cpl");
        return false;
    }
    CString text;
    text.Format(u"%s, %s, %s, 0", kPanel, kApplet, u"Remote Tidewarden");
    value = text.str();
    std::u16string suffix = TrimBlanks(std::u16string_view(name).substr(kFWConfigLength));
    if (!suffix.empty()) value += u"," + suffix;
    return true;
}

// A DWORD of HKEY_CURRENT_USER as "%d".
bool UserCount(LPCWSTR key, LPCWSTR name, bool negativeAsOne, std::u16string& value) {
    CReg reg;
    if (reg.Open(key, KEY_READ, HKEY_CURRENT_USER) != ERROR_SUCCESS) return false;
    DWORD number = 0;
    if (reg.GetDWORD(name, &number, 0) != ERROR_SUCCESS) return false;
    LONG shown = LONG(number);
    if (negativeAsOne && shown < 0) shown = 1;
    value = ce::Utf8ToUtf16(std::to_string(shown));
    return true;
}

std::u16string PhoneNumber() {
    TapiLineInfo& info = CTAPIHelper::LineInfo();
    if (!info.read) CTAPIHelper::ReadLineInfo();
    std::u16string number = TrimBlanks(info.phoneNumber);
    return number.empty() ? u"??? ??? ????" : number;
}

// The macros without the "FW" prefix; false when the name is none of them.
bool DeviceMacro(CFWEnv& env, const std::u16string& name, std::u16string& value) {
    if (EqualsNoCase(name, u"MAC")) {
        WCHAR mac[MAX_PATH] = {};
        if (LoadIpHelper() && GetMacAddressString(mac))
            value = mac;
        else
            value = u"*NOMAC*";
    } else if (EqualsNoCase(name, u"IP")) {
        if (!env.GetIPAddress(value)) value = u"*NOIP*";
    } else if (EqualsNoCase(name, u"SERIALNUM")) {
        if (!env.GetSerilaNumber(value)) value = u"*NOSERIALNUMBER*";
    } else if (EqualsNoCase(name, u"SSID")) {
        if (!env.GetSSID(value)) value.clear();
    } else if (EqualsNoCase(name, u"RSSI")) {
        if (!env.GetSignalStrength(value)) value.clear();
    } else if (EqualsNoCase(name, u"PHONENUMBER")) {
        value = PhoneNumber();
    } else if (EqualsNoCase(name, u"MISSED_CALLS")) {
        if (!UserCount(u"System\\State\\Phone", u"Missed Call Count", false, value)) value.clear();
    } else if (EqualsNoCase(name, u"VOICEMAIL_COUNT")) {
        if (!UserCount(u"System\\State\\Messages\\VMail\\Total\\Unread", u"Count", true, value))
            value.clear();
    } else if (EqualsNoCase(name, u"SMS_COUNT")) {
        if (!UserCount(u"System\\State\\Messages\\SMS\\Unread", u"Count", false, value))
            value.clear();
    } else if (EqualsNoCase(name, u"EMAIL_COUNT")) {
        if (!UserCount(u"System\\State\\Messages\\TotalEmail\\Unread", u"Count", false, value))
            value.clear();
    } else {
        return false;
    }
    return true;
}

} // namespace

bool CFWEnv::ExpandVariables(std::u16string& text) {
    size_t a = text.find(u'%');
    while (a != std::u16string::npos) {
        size_t b = text.find(u'%', a + 1);
        if (b == std::u16string::npos) break;
        if (b == a + 1) {
            a = text.find(u'%', b + 1);
            continue;
        }
        std::u16string name = text.substr(a + 1, b - a - 1);
        std::u16string value;
        bool found = name.compare(0, 2, u"FW") == 0 ? GetFWVariable(name, value)
                                                    : DeviceMacro(*this, name, value);
        if (!found && StartsWithNoCase(name, u"FWCONFIG")) found = FWConfig(name, value);
        if (found) {
            text.replace(a, b - a + 1, value);
            a = text.find(u'%', a + value.size());
        } else {
            a = text.find(u'%', b + 1);
        }
    }
    return true;
}

bool CFWEnv::GetFWVariable(const std::u16string& name, std::u16string& value) {
    if (EqualsNoCase(name, u"FWAPP")) {
        WCHAR path[MAX_PATH + 1] = {};
        DWORD n = GetModuleFileName(nullptr, path, MAX_PATH);
        if (n == 0) return false;
        value.assign(path, n);
        return true;
    }
    if (EqualsNoCase(name, u"FWCABFILE")) {
        CReg reg;
        CString cab;
        if (reg.Open(u"Software\\Apps\\Quillfern Remote Tidewarden Agent", KEY_READ) !=
                ERROR_SUCCESS ||
            reg.QueryStringValue(u"CabFile", cab) != ERROR_SUCCESS || cab.IsEmpty())
            return false;
        value = cab.str();
        return true;
    }
    if (EqualsNoCase(name, u"FWSTATUS")) {
        value.clear();
        return true;
    }
    if (EqualsNoCase(name, u"FWSTABLESTOREDIR")) {
        WCHAR dir[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (!RegGetAppValue(u"ZdaDir", dir, &size)) return false;
        value = dir;
        while (!value.empty() && value.back() == u'\\')
            value.pop_back();
        return true;
    }
    if (EqualsNoCase(name, u"FWDEVICENAME")) return ConfigValue(u"Device", u"DeviceName", value);
    if (EqualsNoCase(name, u"FWSITENAME")) return ConfigValue(u"Info", u"SiteName", value);
    if (EqualsNoCase(name, u"FWDSLIST")) return GetDSList(value);
    if (EqualsNoCase(name, u"FWDEVICELOCATION")) return ConfigValue(u"Locations", u"Device", value);
    return false;
}

bool CFWEnv::GetDSList(std::u16string& value) {
    value.clear();
    int count = 0;
    for (int n = 1;; n++) {
        std::u16string name = u"DeploySvr" + ce::Utf8ToUtf16(std::to_string(n)), server;
        if (!ConfigValue(u"Connection", name.c_str(), server)) break;
        size_t colon = server.find(u':');
        if (colon != std::u16string::npos) server.resize(colon);
        if (count++) value += u";";
        value += server;
    }
    return count > 0;
}

bool CFWEnv::GetIPAddress(std::u16string& value) {
    WCHAR address[MAX_PATH] = {};
    if (!GetLocalIpString(address, 0)) return false;
    value = address;
    return true;
}

bool CFWEnv::GetSerilaNumber(std::u16string& value) {
    HMODULE library = LoadLibrary(u"ITC50.dll");
    if (!library) return false;
    using SerialFn = HRESULT (*)(LPWSTR serial, DWORD size);
    auto get = reinterpret_cast<SerialFn>(GetProcAddress(library, u"ITCGetSerialNumber"));
    bool found = false;
    if (!get) {
        LogError(u"CFWEnv::GetSerilaNumber : GetProcAddress(ITCGetSerialNumber) fail(%d)",
                 int(GetLastError()));
    } else {
        WCHAR serial[MAX_PATH + 1] = {};
        HRESULT hr = get(serial, MAX_PATH);
        if (hr == 0) {
            value = serial;
            found = true;
        } else {
            LogError(u"CFWEnv::GetSerilaNumber : ITCGetSerialNumber fail(0x%x)", hr);
        }
    }
    FreeLibrary(library);
    return found;
}

bool CFWEnv::GetSSID(std::u16string& value) {
    if (!LoadIpHelper()) return false;
    WirelessAdapterHolder holder;
    CreateWirelessAdapter(&holder);
    WCHAR ssid[64] = {}, bssid[64] = {};
    if (!holder.bound || !holder.adapter->GetSSID(ssid)) return false;
    CString text;
    if (holder.adapter->GetBSSID(bssid))
        text.Format(u"SSID : %s - %s", ssid, bssid);
    else
        text.Format(u"SSID (Associating) : %s", ssid);
    value = text.str();
    return true;
}

bool CFWEnv::GetSignalStrength(std::u16string& value) {
    if (!LoadIpHelper()) return false;
    WirelessAdapterHolder holder;
    CreateWirelessAdapter(&holder);
    WCHAR ssid[64] = {};
    LONG rssi = 0;
    if (!holder.bound || !holder.adapter->GetSSID(ssid) || !holder.adapter->GetRSSI(&rssi))
        return false;
    const char16_t* level = rssi < -90   ? u"No signal"
                            : rssi < -81 ? u"Very low"
                            : rssi < -71 ? u"Low"
                            : rssi < -67 ? u"Good"
                            : rssi < -57 ? u"Very good"
                                         : u"Excellent";
    value = std::u16string(u"Signal Strength : ") + level;
    return true;
}
