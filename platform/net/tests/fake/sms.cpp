// Fake "sms.dll": the phone number of profile.ini [Sms] PhoneNumber.
#include "ce/net/sms.h"
#include "ce/runtime/errors.h"
#include "platform/net/tests/fake/fake_profile.h"

#include <algorithm>

extern "C" HRESULT SmsGetPhoneNumber(SMS_ADDRESS* address) {
    std::u16string number = fake::Utf16(fake::Text("Sms", "PhoneNumber"));
    if (number.empty()) return E_FAIL;
    *address = SMS_ADDRESS{};
    address->smsatAddressType = 1;
    number.copy(address->ptsAddress, std::min<size_t>(number.size(), 255));
    return S_OK;
}
