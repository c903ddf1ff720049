#include "enrol/loop_hooks.h"

#include "platform/app_key.h"
#include "platform/bexa_config.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/tapi_helper.h"
#include "platform/decimal.h"
#include "platform/log.h"

int LoopGetProfileInt(LPCWSTR section, LPCWSTR key, int fallback) {
    return CBexaConfig::GetProfileInt(section, key, fallback);
}

int LoopGetProfileString(LPCWSTR section, LPCWSTR key, WCHAR* buffer, int size) {
    return CBexaConfig::GetProfileString(section, key, buffer, size);
}

BOOL LoopIsVoiceCallActive() {
    return CTAPIHelper::IsVoiceCallActive() != 0;
}

// Until the collection lands the snapshot carries its defaults.
void LoopCollectSnapshot(CDeviceSnapshot& snapshot) {
    snapshot.Reset();
}

DWORD LoopGetConnectionTypes() {
    return GetConnectionTypes(0);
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
