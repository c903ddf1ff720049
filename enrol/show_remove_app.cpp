#include "enrol/loop_hooks.h"
#include "platform/reg.h"
#include "enrol/sync_controller.h"

void SetShowRemoveApp() {
    BOOL shown = LoopGetProfileInt(u"Device", u"ShowRemoveApp", 1) != 0;
    DWORD major = 0, minor = 0;
    LoopGetOsVersion(&major, &minor);
    LPCWSTR keyPath;
    LPCWSTR name;
    DWORD value;
    if (major < 5) {
        keyPath = u"Software\\Apps\\Quillfern Remote Tidewarden Agent";
        name = u"Instl";
        value = shown ? 1 : 0;
    } else {
        keyPath = u"Security\\AppInstall\\Quillfern Remote Tidewarden Agent";
        name = u"Role";
        value = shown ? 24 : (minor < 2 ? 40 : 64);
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, kKeyReadWrite, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return;
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}
