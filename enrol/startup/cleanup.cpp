#include "enrol/startup/cleanup.h"

#include "platform/config/bootstrap_settings.h"

#include "ce/ce.h"

namespace {

CString ReadZdaDir(LPCWSTR keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return CString();
    WCHAR value[MAX_PATH + 1] = {};
    DWORD bytes = MAX_PATH * sizeof(WCHAR);
    DWORD type = 0;
    LONG err =
        RegQueryValueEx(key, u"ZdaDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS || type != REG_SZ) return CString();
    return CString(value);
}

} // namespace

void CleanUpAfterSync() {
    Sleep(30000);
    CString installed = ReadZdaDir(u"Software\\Apps\\Bexa\\Fleetwarden");
    if (installed.IsEmpty())
        installed = ReadZdaDir(u"Software\\Apps\\Quillfern\\Remote Tidewarden");
    if (installed.IsEmpty()) return;
    CString bootstrap = g_bootstrapSettings.ZdaDir;
    if (installed.CompareNoCase(bootstrap) == 0) return;
    CString packages = bootstrap + u"\\ZdaPkg";
    CString ini = bootstrap + u"\\zda.ini";
    for (int i = 0; i < 5; ++i) {
        RemoveDirectory(packages);
        DeleteFile(ini);
        Sleep(100);
    }
}
