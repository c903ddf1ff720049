// Any "wifisetting" text read as Zero Config network records.
#include "platform/config/ini_cache.h"
#include "platform/net/fuzz/wifi_fuzz_device.h"
#include "platform/net/wifi_setting.h"
#include "platform/net/wzcsapi_dll.h"

#include <fstream>

namespace {

// A WPA key's derivation in the library (4,096 rounds of PBKDF2, some
// milliseconds) costs more than the rest of an input: the library derives the
// first passphrase of one input in 16 (the first input always, so a lone
// input reproduces); the others keep the record's key material as it was.
PFN_WZCPassword2Key g_derive = nullptr;
bool g_mayDerive = false;

DWORD DeriveOnce(PWZC_WLAN_CONFIG record, LPCSTR passphrase) {
    if (!g_mayDerive) return ERROR_SUCCESS;
    g_mayDerive = false;
    return g_derive(record, passphrase);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wifi_fuzz::CapRunTime(argc, argv);
    wifi_fuzz::SetUpDevice(false);
    platform_testing::KeepFileLockRecord(kWiFiProfileFile);
    CWZCSAPIDLL::Load(); // key derivation on
    g_derive = g_Wzc.WZCPassword2Key;
    if (g_derive) g_Wzc.WZCPassword2Key = DeriveOnce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    {
        std::ofstream f(ce::DeviceFsRoot() / "wifisetting", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    static unsigned long inputs = 0;
    g_mayDerive = inputs++ % 16 == 0;
    CWiFiSetting setting;
    for (int n = 1; n <= 3; ++n) {
        WZC_WLAN_CONFIG record;
        setting.GetWiFiProfileFromStr(n, &record);
    }
    // The input's profile goes with it: an input that left its allocations to
    // the next would be taken for a possible leak and run twice.
    Ini::RemoveProfile(kWiFiProfileFile, FALSE);
    return 0;
}
