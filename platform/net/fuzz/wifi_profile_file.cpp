// Any "wifisetting" text read as Zero Config network records.
#include "platform/config/ini_cache.h"
#include "platform/net/fuzz/wifi_fuzz_device.h"
#include "platform/net/wifi_setting.h"
#include "platform/net/wzcsapi_dll.h"

#include <fstream>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wifi_fuzz::CapRunTime(argc, argv);
    wifi_fuzz::SetUpDevice(false);
    CWZCSAPIDLL::Load(); // key derivation on
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    Ini::RemoveProfile(kWiFiProfileFile, FALSE);
    {
        std::ofstream f(ce::DeviceFsRoot() / "wifisetting", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CWiFiSetting setting;
    for (int n = 1; n <= 3; ++n) {
        WZC_WLAN_CONFIG record;
        setting.GetWiFiProfileFromStr(n, &record);
    }
    return 0;
}
