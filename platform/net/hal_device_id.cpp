#include "platform/net/hal_device_id.h"

#include "ce/ce.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kAnswerBytes = 256;

struct DeviceIdHeader {
    DWORD dwSize;
    DWORD dwPresetIDOffset;
    DWORD dwPresetIDBytes;
    DWORD dwPlatformIDOffset;
    DWORD dwPlatformIDBytes;
};

bool Ask(BYTE* answer, DWORD* returned) {
    std::memset(answer, 0, kAnswerBytes);
    DWORD size = kAnswerBytes;
    std::memcpy(answer, &size, sizeof size);
    *returned = 0;
    return KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, answer, kAnswerBytes, returned) &&
           *returned <= kAnswerBytes;
}

// The header, when both IDs lie inside the bytes returned.
bool Header(const BYTE* answer, DWORD returned, DeviceIdHeader* h) {
    if (returned < sizeof *h) return false;
    std::memcpy(h, answer, sizeof *h);
    auto inside = [&](DWORD offset, DWORD bytes) {
        return offset <= returned && bytes <= returned - offset;
    };
    return inside(h->dwPresetIDOffset, h->dwPresetIDBytes) &&
           inside(h->dwPlatformIDOffset, h->dwPlatformIDBytes);
}

} // namespace

std::unique_ptr<BYTE[]> HalDeviceUuidFrom(const BYTE* answer, DWORD returned, int* kind) {
    std::unique_ptr<BYTE[]> id(new BYTE[16]());
    DeviceIdHeader h{};
    if (returned == 16) {
        std::memcpy(id.get(), answer, 16);
        *kind = 1;
    } else if (returned > 16 && Header(answer, returned, &h) &&
               DWORD64(h.dwPresetIDBytes) + h.dwPlatformIDBytes >= 16) {
        DWORD preset = std::min<DWORD>(h.dwPresetIDBytes, 16);
        std::memcpy(id.get(), answer + h.dwPresetIDOffset, preset);
        std::memcpy(id.get() + preset, answer + h.dwPlatformIDOffset,
                    std::min<DWORD>(16 - preset, h.dwPlatformIDBytes));
        *kind = 0;
    }
    if (std::all_of(id.get(), id.get() + 16, [](BYTE b) { return b == 0; })) return nullptr;
    return id;
}

std::unique_ptr<BYTE[]> GetHalDeviceUuid(int* kind) {
    BYTE answer[kAnswerBytes];
    DWORD returned = 0;
    if (!Ask(answer, &returned)) return nullptr;
    return HalDeviceUuidFrom(answer, returned, kind);
}

BOOL FormatHalDeviceIdFrom(const BYTE* answer, DWORD returned, LPWSTR buffer) {
    buffer[0] = 0;
    DeviceIdHeader h{};
    // An ID outside the answer is not read.
    if (!Header(answer, returned, &h)) return FALSE;
    std::u16string text;
    auto hex = [&](const BYTE* p, DWORD n) {
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        for (DWORD i = 0; i < n && text.size() < 80; ++i) {
            text += kDigits[p[i] >> 4];
            text += kDigits[p[i] & 15];
        }
    };
    hex(answer + h.dwPresetIDOffset, h.dwPresetIDBytes);
    text += u'-';
    hex(answer + h.dwPlatformIDOffset, h.dwPlatformIDBytes);
    text.resize(std::min<size_t>(text.size(), 80));
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return TRUE;
}

BOOL FormatHalDeviceId(LPWSTR buffer) {
    BYTE answer[kAnswerBytes];
    DWORD returned = 0;
    buffer[0] = 0;
    if (!Ask(answer, &returned)) return FALSE;
    return FormatHalDeviceIdFrom(answer, returned, buffer);
}
