#include "enrol/startup_hooks.h"

#include "platform/bexa_app.h"
#include "platform/files.h"
#include "platform/res_library.h"

#include <cstring>

namespace {
// Stands in for the bootstrap settings record until the bootstrap reader
// exists.
CString g_zdaDir;
BOOL g_skipSync = FALSE;
} // namespace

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
    g_zdaDir = folder;
}
CString StartupGetZdaDir() {
    return g_zdaDir;
}
void StartupSetSkipSync() {
    g_skipSync = TRUE;
}
BOOL StartupSkipSync() {
    return g_skipSync;
}
int StartupBootstrapMethod() {
    return 0;
}

void StartupLocateBootstrapIni() {}

// Until the bootstrap reader lands the agent folder is taken as it stands
// ("\IPSM" by default) and created.
BOOL StartupGetBootstrapSettings(WCHAR* buffer, int size) {
    if (g_zdaDir.IsEmpty()) g_zdaDir = u"\\IPSM";
    if (size <= g_zdaDir.GetLength()) return FALSE;
    if (!CreateDirectory(g_zdaDir, FALSE)) return FALSE;
    std::memcpy(buffer, static_cast<LPCWSTR>(g_zdaDir), (g_zdaDir.GetLength() + 1) * sizeof(WCHAR));
    return TRUE;
}

void StartupWriteZdaDirToRegistry(LPCWSTR) {}

BOOL StartupFileExists(LPCWSTR path) {
    FILE* file = _wfopen(path, u"r");
    if (!file) return FALSE;
    fclose(file);
    return TRUE;
}
