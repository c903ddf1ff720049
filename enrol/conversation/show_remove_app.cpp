#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/reg.h"

void SetShowRemoveApp() {
    BOOL shown = CBexaConfig::GetProfileInt(u"Device", u"ShowRemoveApp", 1) != 0;
    OSVERSIONINFO version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionEx(&version);
    LPCWSTR keyPath;
    LPCWSTR name;
    DWORD value;
    if (version.dwMajorVersion < 5) {
        keyPath = u"Software\\Apps\\Quillfern Remote Tidewarden Agent";
        name = u"Instl";
        value = shown ? 1 : 0;
    } else {
        keyPath = u"Security\\AppInstall\\Quillfern Remote Tidewarden Agent";
        name = u"Role";
        value = shown ? 24 : (version.dwMinorVersion < 2 ? 40 : 64);
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, kKeyReadWrite, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}
