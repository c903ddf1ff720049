#include "enrol/loop_hooks.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/device/device_id.h"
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
    CDeviceID device;
    if (!device.Load() && device.DeviceIDType != 5) device.GenerateID();
    id = device.DeviceID;
    return !id.IsEmpty();
}

CString LoopInstallDir() {
    return CString(u"\\IPSM");
}

// Until the system version is served, the oldest supported system.
void LoopGetOsVersion(DWORD* major, DWORD* minor) {
    *major = 5;
    *minor = 0;
}
