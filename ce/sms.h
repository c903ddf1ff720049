// The phone-number call of the optional "sms.dll".
#pragma once

#include "ce/types.h"

struct SMS_ADDRESS {
    DWORD smsatAddressType;
    WCHAR ptsAddress[256];
};

using PFN_SmsGetPhoneNumber = HRESULT (*)(SMS_ADDRESS* address);
