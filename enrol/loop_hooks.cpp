#include "enrol/loop_hooks.h"

#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/log.h"

// Until the configuration store lands every key has its default.
int LoopGetProfileInt(LPCWSTR, LPCWSTR, int fallback) {
    return fallback;
}

// Until cellular status lands no connection type is known.
DWORD LoopGetConnectionTypes() {
    return 0;
}

void LoopReadLogFlag() {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    DWORD number = 0;
    g_bLogDebug = RegGetAppValue(u"Log", value, &size) && value[0] &&
                  ParseDecimalStrict(&number, value, FALSE) && number != 0;
}

void LoopCleanupThreadData() {}

void LoopFillEntryPoints(SessionContext&) {}

BOOL LoopLoadDeviceID(CString& id) {
    id.Empty();
    return FALSE;
}

CString LoopInstallDir() {
    return CString(u"\\IPSM");
}

// Until the system version is served, the oldest supported system.
void LoopGetOsVersion(DWORD* major, DWORD* minor) {
    *major = 5;
    *minor = 0;
}
