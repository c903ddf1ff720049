// One network of the profile file as a WZC network record.
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/net/wifi_key_text.h"
#include "platform/net/wifi_setting.h"
#include "platform/net/wzcsapi_dll.h"

#include <cstring>

namespace {

struct Name {
    const WCHAR* text;
    ULONG value;
};

constexpr Name kPrivacy[] = {{u"Disabled", Ndis802_11WEPDisabled},
                             {u"WEP", Ndis802_11WEPEnabled},
                             {u"TKIP", Ndis802_11Encryption2Enabled},
                             {u"AES", Ndis802_11Encryption3Enabled}};
constexpr Name kAuthentication[] = {
    {u"Open", Ndis802_11AuthModeOpen},        {u"Shared", Ndis802_11AuthModeShared},
    {u"WPA", Ndis802_11AuthModeWPA},          {u"WPA-PSK", Ndis802_11AuthModeWPAPSK},
    {u"WPA-NONE", Ndis802_11AuthModeWPANone}, {u"WPA2", Ndis802_11AuthModeWPA2},
    {u"WPA2-PSK", Ndis802_11AuthModeWPA2PSK}};
constexpr Name kEapTypes[] = {
    {u"MD5", EAP_TYPE_MD5}, {u"PEAP", EAP_TYPE_PEAP}, {u"TLS", EAP_TYPE_TLS}};

template <size_t N> bool Lookup(const Name (&table)[N], const CString& text, ULONG* value) {
    for (const Name& n : table)
        if (text == n.text) {
            *value = n.value;
            return true;
        }
    return false;
}

int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// 5 or 13 characters, or "0x" and 10 or 26 hex digits.
bool WepKeyBytes(std::u16string_view key, BYTE* out, ULONG* length) {
    if (key.size() == 5 || key.size() == 13) {
        for (size_t i = 0; i < key.size(); ++i)
            out[i] = BYTE(key[i]);
        *length = ULONG(key.size());
        return true;
    }
    if ((key.size() == 12 || key.size() == 28) && key[0] == u'0' && key[1] == u'x') {
        size_t bytes = (key.size() - 2) / 2;
        for (size_t i = 0; i < bytes; ++i) {
            int hi = HexValue(key[2 + 2 * i]), lo = HexValue(key[3 + 2 * i]);
            if (hi < 0 || lo < 0) return false;
            out[i] = BYTE(hi << 4 | lo);
        }
        *length = ULONG(bytes);
        return true;
    }
    return false;
}

CString Read(LPCWSTR section, LPCWSTR key, LPCWSTR path) {
    WCHAR buffer[kKeyTextChars + 1] = {};
    Ini::Get(section, key, u"", buffer, kKeyTextChars + 1, path);
    return CString(buffer);
}

} // namespace

void CWiFiSetting::ScrambleKeyMaterial(WZC_WLAN_CONFIG* record) {
    for (int i = 0; i < WZCCTL_MAX_WEPK_MATERIAL; ++i)
        record->KeyMaterial[i] ^= kWzcKeyMaterialPattern[(7 * i) % 13];
}

BOOL CWiFiSetting::InterpretEncryptionKeyValue5(WZC_WLAN_CONFIG* record, LPCWSTR keyText,
                                                int* isAuto) {
    WCHAR plain[kKeyTextChars] = {};
    if (UnscrambleKeyText(plain, keyText) < 0) return FALSE;
    std::u16string_view key = ce::View(plain);
    BOOL result = FALSE;
    if (record->Privacy == Ndis802_11WEPEnabled) {
        if (_wcsicmp(plain, u"auto") == 0) {
            if (isAuto) *isAuto = 1;
            result = TRUE;
        } else {
            ULONG index = 0; // a key without "n/" is key 1
            if (key.size() >= 2 && key[0] >= u'1' && key[0] <= u'4' && key[1] == u'/') {
                index = key[0] - u'1';
                key.remove_prefix(2);
            }
            BYTE bytes[WZCCTL_MAX_WEPK_MATERIAL] = {};
            ULONG length = 0;
            if (!WepKeyBytes(key, bytes, &length)) {
                // The key itself stays out of the log.
                LogEvent(u"CWiFiSetting::InterpretEncryptionKeyValue5 : invalid key index %s",
                         u"***");
            } else {
                record->KeyIndex = index;
                record->KeyLength = length;
                std::memcpy(record->KeyMaterial, bytes, sizeof bytes);
                ScrambleKeyMaterial(record);
                record->dwCtlFlags |= WZCCTL_WEPK_PRESENT;
                result = TRUE;
            }
        }
    } else if (record->Privacy == Ndis802_11Encryption2Enabled ||
               record->Privacy == Ndis802_11Encryption3Enabled) {
        bool set = false;
        if (_wcsicmp(plain, u"auto") == 0) {
            if (isAuto) *isAuto = 1;
            set = true;
        } else if (key.size() >= 8 && key.size() <= 63) {
            char passphrase[64] = {};
            WideCharToMultiByte(CP_ACP, 0, plain, int(key.size()), passphrase, 63, nullptr,
                                nullptr);
            if (g_Wzc.WZCPassword2Key) g_Wzc.WZCPassword2Key(record, passphrase);
            std::memset(passphrase, 0, sizeof passphrase);
            ScrambleKeyMaterial(record);
            record->dwCtlFlags |= WZCCTL_WEPK_PRESENT | WZCCTL_WEPK_XFORMAT | WZCCTL_ONEX_ENABLED;
            set = true;
        }
        if (set) {
            record->dwWPAMCastCipher = record->Privacy;
            record->EapolParams.bEnable8021x = TRUE;
            record->EapolParams.dwEapFlags = EAPOL_ENABLED;
            record->EapolParams.dwEapType = EAP_TYPE_TLS;
        }
        result = set;
    } else {
        result = TRUE;
    }
    std::memset(plain, 0, sizeof plain);
    return result;
}

BOOL CWiFiSetting::GetWiFiProfileFromStr(int n, WZC_WLAN_CONFIG* record) {
    CString section;
    section.Format(u"WiFiSetting%d", n);
    std::memset(record, 0, sizeof *record);
    record->Length = sizeof *record;
    CString ssid = Read(section, u"Ssid", m_strPath);
    if (ssid.IsEmpty()) {
        LogError(u"CWiFiSetting::GetWiFiProfileFromStr : empty Ssid");
        return FALSE;
    }
    record->Ssid.SsidLength = ULONG(std::min(ssid.GetLength(), 32));
    for (ULONG i = 0; i < record->Ssid.SsidLength; ++i)
        record->Ssid.Ssid[i] = BYTE(ssid[int(i)]);
    record->InfrastructureMode =
        Ini::GetInt(section, u"Adhoc", m_strPath) != 0 ? Ndis802_11IBSS : Ndis802_11Infrastructure;
    record->Privacy = Ndis802_11WEPDisabled;
    Lookup(kPrivacy, Read(section, u"Encryption", m_strPath), &record->Privacy);
    record->AuthenticationMode = Ndis802_11AuthModeOpen;
    Lookup(kAuthentication, Read(section, u"Authentication", m_strPath),
           &record->AuthenticationMode);
    if (Ini::GetInt(section, u"Enable8021Auth", m_strPath) != 0) {
        record->EapolParams.bEnable8021x = TRUE;
        record->EapolParams.dwEapFlags = EAPOL_ENABLED;
        record->EapolParams.dwEapType = EAP_TYPE_TLS;
        CString eap = Read(section, u"EAPType", m_strPath);
        if (eap.IsEmpty())
            LogError(u"CWiFiSetting::GetWiFiProfileFromStr : need eap-type for this option");
        else if (!Lookup(kEapTypes, eap, &record->EapolParams.dwEapType))
            LogError(u"CWiFiSetting::GetWiFiProfileFromStr : invalid eap type");
    }
    CString key = Read(section, u"Key", m_strPath);
    if (!key.IsEmpty()) {
        int isAuto = 0;
        InterpretEncryptionKeyValue5(record, key, &isAuto);
    }
    return TRUE;
}
