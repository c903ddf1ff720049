#include "platform/net/command_processor.h"

#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/net/cellcore.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/radio_config.h"
#include "platform/net/tagstage_data_processor.h"
#include "platform/net/wifi_key_text.h"
#include "platform/net/wifi_setting.h"
#include "platform/net/wzcsapi_dll.h"

namespace {

constexpr const WCHAR* kEncryption[] = {u"Disabled", u"WEP", u"TKIP", u"AES"};
constexpr const WCHAR* kAuthentication[] = {u"Open", u"Shared",   u"WPA",     u"WPA-PSK",
                                            u"WPA2", u"WPA2-PSK", u"WPA-NONE"};
constexpr const WCHAR* kEapType[] = {u"MD5", u"PEAP", u"TLS"};
constexpr int kKeyField = 6;
constexpr int kWepEncryption = 1;
constexpr int kConnectTries = 3;
constexpr DWORD kConnectWaitMs = 5000;

// A table index as a staging field gives it, or -1.
int TableIndex(const CString& digits) {
    if (digits.IsEmpty() || digits.GetLength() > 3 ||
        digits.SpanIncluding(u"0123456789").GetLength() != digits.GetLength())
        return -1;
    return _wtoi(digits);
}

template <size_t N>
void SetName(LPCWSTR section, LPCWSTR key, const CString& index, const WCHAR* const (&names)[N]) {
    int i = TableIndex(index);
    if (i >= 0 && i < int(N)) Ini::Set(section, key, names[i], kWiFiProfileFile);
}

bool HasIndexPrefix(const CString& key) {
    return key.GetLength() >= 2 && key[0] >= u'1' && key[0] <= u'4' && key[1] == u'/';
}

// The profile file goes with every way out of the call that wrote it: its
// keys are scrambled only with the program's own table.
struct ProfileFileGuard {
    ~ProfileFileGuard() {
        CString path = IniNormalizePath(kWiFiProfileFile);
        if (GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) {
            DeleteFile(path);
            Ini::RemoveProfile(path, FALSE);
        }
    }
};

// Writes the first `keys` keys of each network; the fields it read of the
// last one are left in *last. The number of networks, or -1 after a bad WEP
// key.
int WriteNetworks(const CString& record, int fields, bool apply, CString* last) {
    int n = 0, pos = 0;
    while (FindNextSeparator(record, pos) >= 0) {
        CString f[9];
        for (int i = 0; i < fields; ++i)
            f[i] = GetNextField(record, pos);
        ++n;
        CString section;
        section.Format(u"WifiSetting%d", n);
        Ini::Set(section, u"Ssid", f[0], kWiFiProfileFile);
        Ini::Set(section, u"Adhoc", f[1], kWiFiProfileFile);
        Ini::Set(section, u"Enable8021Auth", f[2], kWiFiProfileFile);
        SetName(section, u"Encryption", f[3], kEncryption);
        SetName(section, u"Authentication", f[4], kAuthentication);
        for (int i = 0; i < fields; ++i)
            last[i] = f[i];
        if (!apply) continue;
        CString key = f[5];
        if (TableIndex(f[3]) == kWepEncryption && !HasIndexPrefix(key)) {
            int length = key.GetLength();
            if (length == 10 || length == 26) {
                key = CString(u"0x") + key;
            } else if (length != 5 && length != 13) {
                LogError(u"ApplyZeroConfig::Error: The WEP key length is incorrect");
                return -1;
            }
        }
        if (!key.IsEmpty()) {
            WCHAR scrambled[kKeyTextChars];
            if (ScrambleKeyText(scrambled, key) > 0)
                Ini::Set(section, u"Key", scrambled, kWiFiProfileFile);
        }
        SetName(section, u"EAPType", f[6], kEapType);
        Ini::Set(section, u"WaitForConnection", f[7], kWiFiProfileFile);
        Ini::Set(section, u"KeepRadioOn", f[8], kWiFiProfileFile);
    }
    CString count;
    count.Format(u"%d", n);
    Ini::Set(u"General", u"Count", count, kWiFiProfileFile);
    return n;
}

bool WaitForCellCoreConnection() {
    BOOL loaded = LoadCellCore();
    bool up = false;
    for (int i = 0; i < kConnectTries && !up; ++i) {
        up = HasExistingConnection() != FALSE;
        if (!up) Sleep(kConnectWaitMs);
    }
    HANDLE held[kHeldConnections] = {};
    ConnMgrHangup(held, kHeldConnections);
    if (loaded) ReleaseCellCore();
    return up;
}

// 0 when the adapter comes up (or the library is missing), else -1.
int WaitForAdapter() {
    HMODULE lib = LoadLibrary(u"wlanapiwzc.dll");
    if (!lib) return 0;
    auto isEnabled =
        reinterpret_cast<PFN_GWlanAdapterIsEnabled>(GetProcAddress(lib, u"GWlanAdapterIsEnabled"));
    int result = 0;
    if (isEnabled) {
        bool up = false;
        for (int i = 0; i < kConnectTries && !up; ++i) {
            BOOL enabled = FALSE;
            up = isEnabled(u"P5001", &enabled) && enabled;
            if (!up) Sleep(kConnectWaitMs);
        }
        result = up ? 0 : -1;
    }
    FreeLibrary(lib);
    return result;
}

} // namespace

CString CCommandProcessor::MaskedRecord(const CString& record, int fieldsPerNetwork) {
    CString out;
    int pos = 0, field = 0;
    for (int end; (end = FindNextSeparator(record, pos)) >= 0; pos = end + 1) {
        bool key = field % fieldsPerNetwork == kKeyField - 1;
        out += key && end > pos ? CString(u"***") : record.Mid(pos, end - pos);
        out += u'~';
        ++field;
    }
    out += record.Mid(pos);
    return out;
}

int CCommandProcessor::ApplyZeroConfig(const CString& record) {
    LogEvent(u"[%s]: '%s'", u"CCommandProcessor::ApplyZeroConfig",
             (LPCWSTR)MaskedRecord(record, 9));
    ProfileFileGuard guard;
    CString last[9];
    if (WriteNetworks(record, 9, true, last) < 0) return -1;
    bool wait = last[7] == u"1";
    bool keepRadioOn = _wtoi(last[8]) != 0;

    EnableWlanAdapter(1);
    CWZCSAPIDLL wzc;
    CWZCSAPIDLL::Load();
    CWiFiSetting setting;
    HRESULT loaded = setting.LoadWiFiProfilesFromFile(kWiFiProfileFile);
    if (loaded != 0)
        LogError(u"ApplyZeroConfig::Error: %d configuring ZeroConfig settings", int(loaded));

    int result = RadioConfig::Load(1);
    if (wait && !WaitForCellCoreConnection()) {
        LogError(u"ApplyZeroConfig::Error, Wireless connection not established through ZeroConfig");
        result = -1;
    }
    if (!keepRadioOn) result = RadioConfig::Load(2);
    if (IsAdapterSwitchModel()) {
        result = EnableWlanAdapter(1);
        if (wait && WaitForAdapter() != 0) {
            LogError(
                u"ApplyZeroConfig::Error, Wireless connection not established through ZeroConfig");
            result = -1;
        }
        if (!keepRadioOn) result = EnableWlanAdapter(2);
    }
    // Profiles that never reached the adapter are no success.
    if (loaded != 0 && result == 0) result = -1;
    if (result == 0)
        LogEvent(u"ApplyZeroConfig::Success, Wireless Settings applied through ZeroConfig");
    CWZCSAPIDLL::Unload();
    return result;
}

int CCommandProcessor::DeleteOldWZCProfiles(const CString& record) {
    ProfileFileGuard guard;
    CString last[9];
    // The removal gets the text that was applied and stored: nine fields a
    // network, read in the same steps so every network keeps its own SSID.
    WriteNetworks(record, 9, false, last);
    CWZCSAPIDLL wzc;
    CWZCSAPIDLL::Load();
    CWiFiSetting setting;
    HRESULT result = setting.DeleteWiFiProfilesFromFile();
    if (result != 0)
        LogError(u"ApplyZeroConfig::Error: %d configuring ZeroConfig settings", int(result));
    else
        LogEvent(u"ApplyZeroConfig::Success, Wireless Settings applied through ZeroConfig");
    return int(result);
}
