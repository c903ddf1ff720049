// The platform's answers that the adapter code parses: BSSID lists and
// device-ID records.
#include "platform/net/hal_device_id.h"
#include "platform/net/ndis_adapter.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<BYTE> bytes(data, data + size);
    ForEachBssid(bytes.data(), DWORD(bytes.size()), [](int, const NDIS_WLAN_BSSID& e) {
        volatile ULONG n = e.Ssid.SsidLength;
        (void)n;
    });
    if (size <= 256) {
        BYTE answer[256] = {};
        std::memcpy(answer, data, size);
        int kind = -1;
        HalDeviceUuidFrom(answer, DWORD(size), &kind);
        WCHAR text[81];
        FormatHalDeviceIdFrom(answer, DWORD(size), text);
    }
    return 0;
}
