#include "ce/device/facts.h"

#include "ce/device/reset.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <cstring>

namespace ce {

std::optional<std::vector<BYTE>> ParseHexBytes(const std::string& text) {
    std::vector<BYTE> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if ((c == ' ' || c == '-' || c == ':') && high < 0)
            continue;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<BYTE>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

} // namespace ce

namespace {

const char kSection[] = "Device";

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL TextFact(const char* key, UINT chars, PVOID data) {
    if (!ce::ProfileHas(kSection, key)) return Fail(ERROR_NOT_SUPPORTED);
    if (!data || chars == 0) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string text = ce::Utf8ToUtf16(ce::ProfileGet(kSection, key));
    if (text.size() >= chars) text.resize(chars - 1);
    auto* out = static_cast<WCHAR*>(data);
    std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    out[text.size()] = 0;
    return TRUE;
}

std::optional<std::vector<BYTE>> BytesFact(const char* key) {
    if (!ce::ProfileHas(kSection, key)) return std::nullopt;
    return ce::ParseHexBytes(ce::ProfileGet(kSection, key));
}

BOOL BytesAnswer(const char* key, LPVOID out, DWORD outSize, LPDWORD returned) {
    auto bytes = BytesFact(key);
    if (!bytes) return Fail(ERROR_NOT_SUPPORTED);
    if (!out || outSize < bytes->size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // An empty value answers no bytes.
    if (!bytes->empty()) std::memcpy(out, bytes->data(), bytes->size());
    if (returned) *returned = static_cast<DWORD>(bytes->size());
    return TRUE;
}

// The name field of the 576-byte processor record (40 characters at byte 84)
// and its clock speed (the last four bytes).
BOOL ProcessorAnswer(LPVOID out, DWORD outSize, LPDWORD returned) {
    constexpr DWORD kRecord = 576, kNameAt = 84, kNameChars = 40;
    if (!ce::ProfileHas(kSection, "ProcessorName")) return Fail(ERROR_NOT_SUPPORTED);
    if (!out || outSize < kRecord) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(out, 0, kRecord);
    std::u16string name = ce::Utf8ToUtf16(ce::ProfileGet(kSection, "ProcessorName"));
    if (name.size() >= kNameChars) name.resize(kNameChars - 1);
    std::memcpy(static_cast<BYTE*>(out) + kNameAt, name.data(), name.size() * sizeof(WCHAR));
    // The clock speed is the record's last field.
    DWORD clock = static_cast<DWORD>(ce::ProfileGetInt(kSection, "ProcessorClock", 0));
    std::memcpy(static_cast<BYTE*>(out) + kRecord - 4, &clock, sizeof clock);
    if (returned) *returned = kRecord;
    return TRUE;
}

} // namespace

BOOL SystemParametersInfo(UINT action, UINT param, PVOID data, UINT) {
    switch (action) {
    case SPI_GETPLATFORMTYPE:
        return TextFact("PlatformType", param, data);
    case SPI_GETOEMINFO:
        return TextFact("OEMInfo", param, data);
    case SPI_GETPLATFORMMANUFACTURER:
        return TextFact("Manufacturer", param, data);
    case SPI_GETUUID: {
        auto bytes = BytesFact("SystemUuid");
        if (!bytes || bytes->size() != 16) return Fail(ERROR_NOT_SUPPORTED);
        if (!data || param < 16) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(data, bytes->data(), 16);
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned) {
    if (returned) *returned = 0;
    switch (code) {
    case IOCTL_HAL_GET_UUID:
        return BytesAnswer("HalUuid", out, outSize, returned);
    case IOCTL_HAL_GET_DEVICEID:
        return BytesAnswer("HalDeviceId", out, outSize, returned);
    case IOCTL_PROCESSOR_INFORMATION:
        return ProcessorAnswer(out, outSize, returned);
    default:
        if (ce::IsResetControl(code)) return ce::ResetKernelControl(code, in, inSize);
        return Fail(ERROR_NOT_SUPPORTED);
    }
}
