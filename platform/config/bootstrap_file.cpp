// The file road of the bootstrap settings: "FWBootstrap.ini" in "\IPSM" or
// "\Quillfern", copied over "zda.ini" and completed there.
#include "platform/config/bootstrap_settings.h"

#include "platform/files.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/platform_tests.h"
#include "platform/scoped_handle.h"

#include <cstring>

namespace {

constexpr int kValueChars = 80;

bool IsDirectory(LPCWSTR path) {
    DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Found(LPCWSTR path) {
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

CString BootstrapIniPath() {
    if (Found(u"\\IPSM\\FWBootstrap.ini")) return u"\\IPSM\\FWBootstrap.ini";
    return u"\\Quillfern\\FWBootstrap.ini";
}

// The file is not there for us: the user is told.
bool ReportIfUnreadable(const CString& path) {
    if (FileExists(path)) return false;
    CString text;
    text.Format(u"%s does not exist", (LPCWSTR)path);
    MessageBox(nullptr, text, u"Error", MB_OK);
    return true;
}

CString Value(LPCWSTR section, LPCWSTR key, const CString& path) {
    WCHAR buffer[kValueChars] = {};
    Ini::Get(section, key, u"", buffer, kValueChars, path);
    return CString(buffer);
}

// An absent or empty number is -1 (not set).
int NumberOrUnset(LPCWSTR section, LPCWSTR key, const CString& path) {
    CString text = Value(section, key, path);
    return text.IsEmpty() ? -1 : _wtoi(text);
}

// A new "zda.ini" must not be undone at its next load by the safe-mode
// copies of the one it replaced: the cached profile and its registry copy
// go, and so does the backup file.
void ForgetOldCopies(const CString& target) {
    Ini::RemoveProfile(target, TRUE);
    CString backup = FP::GetBackupPath(target);
    ClearReadOnly(backup);
    DeleteFile(backup);
}

void Default(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR warning, const CString& path) {
    if (!Value(section, key, path).IsEmpty()) return;
    LogError(warning);
    Ini::Set(section, key, value, path);
}

} // namespace

BOOL BootstrapIniFound() {
    return Found(u"\\IPSM\\FWBootstrap.ini") || Found(u"\\Quillfern\\FWBootstrap.ini");
}

void LocateBootstrapIni() {
    BootstrapSettings& settings = g_bootstrapSettings;
    CString path = BootstrapIniPath();
    if (ReportIfUnreadable(path)) return;
    int method = NumberOrUnset(u"Info", u"Method", path);
    int agentId = NumberOrUnset(u"Info", u"AgentID", path);
    if (method == -1) {
        if (IsDirectory(u"\\Quillfern"))
            settings.ZdaDir = u"\\Quillfern";
        else if (IsDirectory(u"\\IPSM"))
            settings.ZdaDir = u"\\IPSM";
        return;
    }
    if (agentId != -1) {
        MessageBox(nullptr, u"Please specificy only MethodId or AgentID. Both values cannot be set",
                   u"Error", MB_OK);
        ExitProcess(static_cast<UINT>(-1));
    }
    switch (method) {
    case 87:
    case 1:
        settings.ZdaDir = u"\\IPSM";
        break;
    case 71:
        settings.ZdaDir = u"\\Storage Card";
        break;
    case 70:
        settings.ZdaDir = u"\\Quillfern";
        if (IsDirectory(u"\\Quillfern")) {
            settings.Method = 70;
            WriteZdaDirToRegistry(settings.ZdaDir);
        }
        break;
    default:
        break;
    }
}

BOOL ReadBootstrapIni(WCHAR* buffer, int size) {
    BootstrapSettings& settings = g_bootstrapSettings;
    {
        ScopedRegKey key;
        DWORD disposition = 0;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductAgentZdaKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, key.Out(), &disposition) == ERROR_SUCCESS) {
            LPCWSTR folder = settings.ZdaDir;
            RegSetValueEx(key.Get(), u"ZdaDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                          static_cast<DWORD>((settings.ZdaDir.GetLength() + 1) * sizeof(WCHAR)));
        }
    }
    CreateDirectory(settings.ZdaDir, FALSE);

    CString source = BootstrapIniPath();
    CString target = AgentIniPathIn(settings.ZdaDir);
    if (target.IsEmpty()) {
        LogError(u"Failed to copy file %s, error=%d", (LPCWSTR)source, ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    if (ReportIfUnreadable(source)) return FALSE;
    if (!CopyFile(source, target, FALSE)) {
        LogError(u"Failed to copy file %s, error=%d", (LPCWSTR)source, GetLastError());
        return FALSE;
    }
    ForgetOldCopies(target);
    // The copy reads as the bootstrap file the cache already holds.
    Ini::TakeCopiedItems(source, target);

    if (_wtoi(Value(u"Comm", u"Broadcast", target)) == 0 &&
        Value(u"Connection", u"DeploySvr1", target).IsEmpty()) {
        MessageBox(nullptr, u"Empty server name or IP address.", u"Error", MB_OK);
        ExitProcess(static_cast<UINT>(-1));
    }
    if (Value(u"Device", u"DeviceClass", target).IsEmpty())
        LogError(u"Warning: No device class in the ini file, using Open Add Device Rule");
    bool noSite = Value(u"Info", u"SiteName", target).IsEmpty();
    CString method = Value(u"Info", u"Method", target);
    if (noSite) LogError(u"No site name in the ini file");
    if (method.IsEmpty()) LogError(u"No Method in the ini file");
    if (noSite || method.IsEmpty()) {
        LogError(u"Missing critical information in file %s", (LPCWSTR)source);
        ClearReadOnly(target);
        DeleteFile(target);
        ForgetOldCopies(target);
        return FALSE;
    }
    g_bootstrapMethod = _wtoi(method);

    // The completion lands in one save: the file is a fresh copy, made
    // again from the bootstrap file at every start, so a start cut short
    // between the changes loses nothing.
    IniHeldSaves completion(target);
    Default(u"Info", u"AgentID", u"-1", u"Warning: No AgentID in the ini file, set to -1.", target);
    Default(u"Device", u"NameType", u"2", u"Warning: No NameType in the ini file, set to 2",
            target);
    Default(u"Device", u"DeviceName", u"Device %AUTONUM%",
            u"Warning: No DeviceName in the ini file, set to Device %%AUTONUM%%", target);
    Default(u"Device", u"DeviceIDType", u"3", u"Warning: No DeviceIDType in the ini file, set to 3",
            target);
    Default(u"Comm", u"RetryDelay", u"30000",
            u"Warning: No RetryDelay in the ini file, set to 30000", target);
    Ini::Set(u"Info", u"Platform", IsPocketPCWithAygShell() ? u"PPC" : u"NET", target);
    completion.Save();

    if (!buffer || size <= settings.ZdaDir.GetLength()) return FALSE;
    std::memcpy(buffer, (LPCWSTR)settings.ZdaDir,
                (settings.ZdaDir.GetLength() + 1) * sizeof(WCHAR));
    settings.Loaded = 1;
    return TRUE;
}
