// Fake "sms.dll": the phone number of profile.ini [Sms] PhoneNumber.
#include "ce/net/sms.h"
#include "ce/runtime/errors.h"
#include "platform/net/tests/fake/fake_profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" HRESULT SmsGetPhoneNumber(SMS_ADDRESS* address) {
    std::u16string number = fake::Utf16(fake::Text("Sms", "PhoneNumber"));
    if (number.empty()) return E_FAIL;
    *address = SMS_ADDRESS{};
    address->smsatAddressType = 1;
    number.copy(address->ptsAddress, std::min<size_t>(number.size(), 255));
    return S_OK;
}

namespace {

std::string Utf8(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += s[i] < 0x80 ? char(s[i]) : '?';
    return out;
}

// One line per message in the device's journal.
void Journal(const std::string& line) {
    const char* root = std::getenv("TAGSTAGE_DEVICE_ROOT");
    std::ofstream(std::string(root ? root : "./device") + "/journal.txt", std::ios::app)
        << line << "\n";
}

} // namespace

// [Sms] OpenError: the result of SmsOpen (0 when absent).
extern "C" HRESULT SmsOpen(const char16_t* protocol, DWORD mode, SMS_HANDLE* handle, HANDLE*) {
    std::string error = fake::Text("Sms", "OpenError");
    if (!error.empty()) return HRESULT(std::strtoul(error.c_str(), nullptr, 0));
    Journal("SmsOpen \"" + Utf8(protocol, std::char_traits<char16_t>::length(protocol)) +
            "\" mode=" + std::to_string(mode));
    *handle = 1;
    return S_OK;
}

// [Sms] Fail: numbers separated by "|" whose messages fail with E_FAIL.
extern "C" HRESULT SmsSendMessage(SMS_HANDLE, const SMS_ADDRESS*, const SMS_ADDRESS* destination,
                                  const void*, const BYTE* data, DWORD dataSize,
                                  const BYTE* providerData, DWORD providerDataSize, DWORD encoding,
                                  DWORD, SMS_MESSAGE_ID*) {
    std::string number =
        Utf8(destination->ptsAddress, std::char_traits<char16_t>::length(destination->ptsAddress));
    std::string failing = "|";
    failing += fake::Text("Sms", "Fail");
    failing += '|';
    std::string item = "|";
    item += number;
    item += '|';
    if (failing.find(item) != std::string::npos) return E_FAIL;
    TEXT_PROVIDER_SPECIFIC_DATA provider{};
    if (providerDataSize == sizeof provider) std::memcpy(&provider, providerData, sizeof provider);
    Journal("SmsSendMessage type=" + std::to_string(destination->smsatAddressType) +
            " to=" + number + " class=" + std::to_string(provider.psMessageClass) + " provider=" +
            std::to_string(providerDataSize) + " encoding=" + std::to_string(encoding) +
            " text=" + Utf8(reinterpret_cast<const char16_t*>(data), dataSize / 2));
    return S_OK;
}

extern "C" HRESULT SmsClose(SMS_HANDLE) {
    return S_OK;
}
