#include "enrol/loop_hooks.h"

#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/log.h"

// Until the configuration store lands every key has its default.
int LoopGetProfileInt(LPCWSTR, LPCWSTR, int fallback) {
    return fallback;
}

int LoopGetProfileString(LPCWSTR, LPCWSTR, WCHAR* buffer, int size) {
    if (size > 0) buffer[0] = 0;
    return 0;
}

BOOL LoopIsVoiceCallActive() {
    return FALSE;
}

// Until the collection lands the snapshot carries its defaults.
void LoopCollectSnapshot(CDeviceSnapshot& snapshot) {
    snapshot.Reset();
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
