// The registry road of the bootstrap settings and their export into
// "zda.ini".
#include "platform/config/bootstrap_settings.h"

#include "platform/app_key.h"
#include "platform/files.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/platform_tests.h"
#include "platform/reg.h"

namespace {

constexpr DWORD kValueChars = 260;

// A value of the Bootstrap key as text; false when it is missing.
bool ReadText(CReg& key, LPCWSTR name, CString* out) {
    WCHAR buffer[kValueChars] = {};
    DWORD size = kValueChars;
    if (key.QueryString(name, buffer, &size) != ERROR_SUCCESS) return false;
    *out = buffer;
    return true;
}

bool ReadNumber(CReg& key, LPCWSTR name, int* out) {
    CString text;
    if (!ReadText(key, name, &text)) return false;
    *out = _wtoi(text);
    return true;
}

// Writes one key through the INI cache; false (logged) when it could not.
bool Put(LPCWSTR section, LPCWSTR key, LPCWSTR value, const CString& path) {
    if (Ini::Set(section, key, value, path)) return true;
    LogError(u"Failed to export settings : Error %d writing %s", GetLastError(), (LPCWSTR)path);
    return false;
}

bool PutNumber(LPCWSTR section, LPCWSTR key, int value, const CString& path) {
    CString text;
    text.Format(u"%d", value);
    return Put(section, key, text, path);
}

} // namespace

BOOL BootstrapSettings::ReadRegistry(BootstrapSettings& s) {
    WCHAR keyPath[MAX_PATH];
    BuildAgentAppKeyPath(keyPath, u"Bootstrap");
    CReg key;
    if (key.Open(keyPath, KEY_READ) != ERROR_SUCCESS) {
        LogEvent(u"Could not open bootstrap registry keys. Will use FWBootStrap.ini file");
        return FALSE;
    }
    CString folder;
    if (!ReadText(key, u"ZdaDir", &folder)) {
        LogEvent(u"Could not find ZdaDir in registry. Will use FWBootStrap.ini file");
        return FALSE;
    }
    s.ZdaDir = folder;
    CreateDirectory(s.ZdaDir, FALSE);

    bool failed = false;
    CString text;
    if (ReadText(key, u"Broadcast", &text)) s.Broadcast = !text.IsEmpty() && text[0] == u'1';
    s.ServerString.Empty();
    if (ReadText(key, u"DeploySvr1", &text)) {
        s.ServerString = text;
    } else if (!s.Broadcast) {
        LogError(u"No server address was found");
        failed = true;
    }
    for (int n = 2;; ++n) {
        CString name;
        name.Format(u"DeploySvr%d", n);
        if (!ReadText(key, name, &text)) break;
        s.ServerString += u";";
        s.ServerString += text;
    }
    if (!ReadText(key, u"DeviceClass", &s.DeviceClass)) {
        s.DeviceClass.Empty();
        LogWarning(u"No device class was found, using Open Add Device Rule");
    }
    if (!ReadText(key, u"SiteName", &s.SiteName)) {
        s.SiteName.Empty();
        LogError(u"No site name was found");
        failed = true;
    }
    struct Required {
        LPCWSTR name;
        int* field;
        LPCWSTR missing;
    } numbers[] = {{u"Method", &s.Method, u"No Method was found"},
                   {u"AgentID", &s.AgentID, u"No AgentID was found"}};
    for (const Required& r : numbers) {
        if (ReadNumber(key, r.name, r.field)) continue;
        *r.field = 0;
        LogError(u"%s", r.missing);
        failed = true;
    }
    ReadNumber(key, u"NameType", &s.NameType);
    if (ReadText(key, u"DeviceName", &text)) s.DeviceName = text;
    ReadNumber(key, u"DeviceIDType", &s.DeviceIDType);
    ReadNumber(key, u"RetryDelay", &s.RetryDelay);
    return failed ? FALSE : TRUE;
}

BOOL BootstrapSettings::ExportToAgentIni(BootstrapSettings& s) {
    CString path = AgentIniPathIn(s.ZdaDir);
    if (path.IsEmpty()) {
        LogError(u"Failed to export settings : Error %d writing %s", ERROR_FILENAME_EXCED_RANGE,
                 (LPCWSTR)s.ZdaDir);
        return FALSE;
    }
    CreateDirectory(s.ZdaDir, FALSE);
    if (!Put(u"Comm", u"Broadcast", s.Broadcast ? u"1" : u"0", path)) return FALSE;
    if (s.ServerString.IsEmpty() && !s.Broadcast) {
        LogError(u"Failed to export settings : Empty server name or IP address.");
        return FALSE;
    }
    // An empty list still gives one (empty) entry; entries past the slots
    // are dropped.
    int count = 0;
    for (int start = 0; start <= s.ServerString.GetLength();) {
        int end = s.ServerString.Find(u';', start);
        if (end < 0) end = s.ServerString.GetLength();
        if (count == kBootstrapServerSlots) {
            LogWarning(u"Only the first %d server entries are kept", kBootstrapServerSlots);
            break;
        }
        s.ServerList[count++] = s.ServerString.Mid(start, end - start);
        start = end + 1;
    }
    for (int n = 0; n < count; ++n) {
        CString name;
        name.Format(u"DeploySvr%d", n + 1);
        if (!Put(u"Connection", name, s.ServerList[n], path)) return FALSE;
    }
    if (!s.DeviceClass.IsEmpty() && !Put(u"Device", u"DeviceClass", s.DeviceClass, path))
        return FALSE;
    if (s.SiteName.IsEmpty()) {
        LogError(u"Failed to export settings : Empty site name.");
        return FALSE;
    }
    if (!Put(u"Info", u"SiteName", s.SiteName, path) ||
        !PutNumber(u"Info", u"Method", s.Method, path) ||
        !PutNumber(u"Info", u"AgentID", s.AgentID, path) ||
        !PutNumber(u"Device", u"NameType", s.NameType, path))
        return FALSE;
    if (s.DeviceName.IsEmpty() && s.NameType == 2) {
        LogError(u"Failed to export settings : Empty device name.");
        return FALSE;
    }
    if (!Put(u"Device", u"DeviceName", s.DeviceName, path) ||
        !PutNumber(u"Device", u"DeviceIDType", s.DeviceIDType, path) ||
        !PutNumber(u"Comm", u"RetryDelay", s.RetryDelay, path) ||
        !Put(u"Info", u"Platform", IsPocketPCWithAygShell() ? u"PPC" : u"NET", path))
        return FALSE;
    s.Loaded = 1;
    return TRUE;
}
