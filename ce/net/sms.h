// The phone-number call of the optional "sms.dll".
#pragma once

#include "ce/runtime/types.h"

struct SMS_ADDRESS {
    DWORD smsatAddressType;
    WCHAR ptsAddress[256];
};

using PFN_SmsGetPhoneNumber = HRESULT (*)(SMS_ADDRESS* address);
