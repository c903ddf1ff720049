#include "enrol/connection/server_entry.h"

#include "platform/config/bexa_config.h"

namespace {

constexpr WCHAR kStatusKey[] = u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent\\Status";

bool StartsWithNoCase(const CString& text, LPCWSTR prefix) {
    int n = static_cast<int>(wcslen(prefix));
    return text.GetLength() >= n && _wcsnicmp(text, prefix, n) == 0;
}

// The host of "user@host/path:port": after the "@", cut before the first
// "/" and the first ":" that follow its first character.
CString HostPart(const CString& entry) {
    int at = entry.Find(u'@');
    if (at <= 0) return entry;
    CString host = entry.Mid(at + 1);
    for (WCHAR stop : {u'/', u':'}) {
        int cut = host.GetLength() > 1 ? host.Mid(1).Find(stop) : -1;
        if (cut >= 0) host = host.Left(cut + 1);
    }
    return host;
}

} // namespace

void MakeServerValueName(WCHAR* buffer, int list, int index) {
    if (list == 0)
        wcscpy(buffer, u"DeploySvr");
    else
        _snwprintf(buffer, 16, u"PDS%d_", list);
    if (index >= 0) {
        size_t n = wcslen(buffer);
        _snwprintf(buffer + n, 16, u"%d", index + 1);
    }
}

ServerEntry ParseServerEntry(const CString& entry) {
    ServerEntry e;
    e.hostPart = HostPart(entry);
    e.connectText = entry;
    if (StartsWithNoCase(entry, u"http") || StartsWithNoCase(entry, u"socks")) return e;
    int colon = entry.Find(u':');
    if (colon >= 0) {
        e.connectText = entry.Left(colon);
        e.port = _wtoi(static_cast<LPCWSTR>(entry) + colon + 1);
    }
    return e;
}

CString ReadServerEntry(LPCWSTR section, int list, int index) {
    WCHAR name[32] = {};
    MakeServerValueName(name, list, index);
    WCHAR value[MAX_PATH] = {};
    CBexaConfig::GetProfileString(section, name, value, MAX_PATH);
    return CString(value);
}

int CountServerEntries(LPCWSTR section, int list) {
    int n = 0;
    while (!ReadServerEntry(section, list, n).IsEmpty())
        ++n;
    return n;
}

void SetConnectionStatus(DWORD state, LPCWSTR host) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kStatusKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return;
    RegSetValueEx(key, u"FW", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
    if (host)
        RegSetValueEx(key, u"FWHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(host),
                      static_cast<DWORD>((wcslen(host) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}
