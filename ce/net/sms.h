// The phone-number call of the optional "sms.dll".
#pragma once

#include "ce/runtime/types.h"

struct SMS_ADDRESS {
    DWORD smsatAddressType;
    WCHAR ptsAddress[256];
};

using PFN_SmsGetPhoneNumber = HRESULT (*)(SMS_ADDRESS* address);

// Sending text messages.
using SMS_HANDLE = DWORD;
using SMS_MESSAGE_ID = DWORD;

#define SMS_MODE_SEND 2
#define SMSAT_UNKNOWN 0
#define SMSAT_INTERNATIONAL 1
#define SMSDE_OPTIMAL 0
#define PS_MESSAGE_CLASS1 1
#define PSRO_NONE 0

// The text provider's data: options, class and replace option, the rest zero.
struct TEXT_PROVIDER_SPECIFIC_DATA {
    DWORD dwMessageOptions;
    DWORD psMessageClass;
    DWORD psReplaceOption;
    BYTE reserved[676];
};
static_assert(sizeof(TEXT_PROVIDER_SPECIFIC_DATA) == 688, "the device's provider data");

using PFN_SmsOpen = HRESULT (*)(LPCWSTR protocol, DWORD mode, SMS_HANDLE* handle, HANDLE* event);
using PFN_SmsSendMessage = HRESULT (*)(SMS_HANDLE handle, const SMS_ADDRESS* serviceCentre,
                                       const SMS_ADDRESS* destination, const void* validity,
                                       const BYTE* data, DWORD dataSize, const BYTE* providerData,
                                       DWORD providerDataSize, DWORD encoding, DWORD options,
                                       SMS_MESSAGE_ID* id);
using PFN_SmsClose = HRESULT (*)(SMS_HANDLE handle);
