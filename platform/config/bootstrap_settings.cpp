#include "platform/config/bootstrap_settings.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/reg_tree.h"
#include "platform/scoped_handle.h"

#include <cstring>

BootstrapSettings g_bootstrapSettings;
int g_bootstrapMethod = 0;

namespace {

const WCHAR kProductAppKey[] = u"Software\\Apps\\Bexa\\Fleetwarden";

BOOL CopyZdaDir(WCHAR* buffer, int size) {
    const CString& folder = g_bootstrapSettings.ZdaDir;
    if (!buffer || size <= folder.GetLength()) return FALSE;
    std::memcpy(buffer, (LPCWSTR)folder, (folder.GetLength() + 1) * sizeof(WCHAR));
    return TRUE;
}

// Opens key with full access (creating it when create), sets "ZdaDir".
bool SetZdaDirValue(LPCWSTR keyPath, LPCWSTR folder, bool create) {
    ScopedRegKey key;
    LONG err;
    if (create) {
        DWORD disposition = 0;
        err = RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key.Out(), &disposition);
    } else {
        err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, key.Out());
    }
    if (err != ERROR_SUCCESS) return false;
    DWORD bytes = static_cast<DWORD>((std::char_traits<WCHAR>::length(folder) + 1) * sizeof(WCHAR));
    RegSetValueEx(key.Get(), u"ZdaDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), bytes);
    return true;
}

} // namespace

CString AgentIniPathIn(const CString& folder) {
    CString path = folder;
    if (path.IsEmpty() || path[path.GetLength() - 1] != u'\\') path += u"\\";
    path += u"zda.ini";
    if (path.GetLength() >= MAX_PATH) return CString();
    return path;
}

void WriteZdaDirToRegistry(LPCWSTR folder) {
    WCHAR edition[MAX_PATH];
    BuildAgentAppKeyPath(edition, nullptr);
    if (!SetZdaDirValue(edition, folder, false) && g_bootstrapSettings.Method == 70)
        SetZdaDirValue(edition, folder, true);
    SetZdaDirValue(kProductAppKey, folder, false);
}

BOOL GetBootstrapSettings(WCHAR* buffer, int size) {
    BootstrapSettings& settings = g_bootstrapSettings;
    if (settings.Loaded) return CopyZdaDir(buffer, size);
    if (BootstrapSettings::ReadRegistry(settings)) {
        BootstrapSettings::ExportToAgentIni(settings);
    } else if (!ReadBootstrapIni(buffer, size)) {
        return FALSE;
    }
    CString path = AgentIniPathIn(settings.ZdaDir);
    if (path.IsEmpty()) return FALSE;
    DeleteRegistryTree(kProductAgentZdaKey, HKEY_LOCAL_MACHINE);
    std::memcpy(g_szAgentIniPath, (LPCWSTR)path, (path.GetLength() + 1) * sizeof(WCHAR));
    CBexaConfig::Sync();
    if (!settings.Loaded) return FALSE;
    return CopyZdaDir(buffer, size);
}

BOOL GetZdaDir(WCHAR* buffer) {
    BootstrapSettings& settings = g_bootstrapSettings;
    if (!settings.Loaded && BootstrapSettings::ReadRegistry(settings))
        BootstrapSettings::ExportToAgentIni(settings);
    if (!settings.Loaded) return FALSE;
    return CopyZdaDir(buffer, MAX_PATH);
}
