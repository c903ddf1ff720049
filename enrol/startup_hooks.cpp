#include "enrol/startup_hooks.h"

#include "platform/shell/bexa_app.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/shell/res_library.h"

CString StartupLoadResString(UINT id) {
    CString text;
    LoadResString(text, id);
    return text;
}

// The application shell, kept for the life of the process.
BexaApp* g_pBexaApp = nullptr;

void StartupCreateAppShell() {
    if (!g_pBexaApp) g_pBexaApp = new BexaApp;
}

void StartupSetZdaDir(LPCWSTR folder) {
    g_bootstrapSettings.ZdaDir = folder;
}
CString StartupGetZdaDir() {
    return g_bootstrapSettings.ZdaDir;
}
void StartupSetSkipSync() {
    g_bootstrapSettings.SkipSync = 1;
}
BOOL StartupSkipSync() {
    return g_bootstrapSettings.SkipSync != 0;
}
int StartupBootstrapMethod() {
    return g_bootstrapMethod;
}

void StartupLocateBootstrapIni() {
    LocateBootstrapIni();
}

BOOL StartupGetBootstrapSettings(WCHAR* buffer, int size) {
    return GetBootstrapSettings(buffer, size);
}

void StartupWriteZdaDirToRegistry(LPCWSTR folder) {
    WriteZdaDirToRegistry(folder);
}

BOOL StartupFileExists(LPCWSTR path) {
    FILE* file = _wfopen(path, u"r");
    if (!file) return FALSE;
    fclose(file);
    return TRUE;
}
