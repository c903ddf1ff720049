// DM 142: text messages to a list of numbers through "sms.dll".
#include "platform/log.h"
#include "platform/net/sms_lib.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

#include <algorithm>

namespace {

constexpr size_t kMaxNumberChars = 255; // the address record keeps its NUL

} // namespace

DWORD DMSmsSend(const std::u16string& recipients, const std::u16string& text) {
    if (text.empty()) return ERROR_INVALID_PARAMETER;
    HMODULE module = nullptr;
    FARPROC open = nullptr, send = nullptr, close = nullptr;
    HRESULT hr = SmsLib::GetProc(&module, u"SmsOpen", &open);
    if (hr == 0) hr = SmsLib::GetProc(&module, u"SmsSendMessage", &send);
    if (hr == 0) hr = SmsLib::GetProc(&module, u"SmsClose", &close);
    SMS_HANDLE handle = 0;
    if (hr == 0)
        hr = reinterpret_cast<PFN_SmsOpen>(open)(u"Microsoft Text SMS Protocol", SMS_MODE_SEND,
                                                 &handle, nullptr);
    if (hr != 0) {
        LogError(u"DM::SmsSend() Error opening SMS error: %d", int(hr));
        FreeLibraryAndClear(&module);
        return DWORD(hr);
    }
    TEXT_PROVIDER_SPECIFIC_DATA provider{};
    provider.dwMessageOptions = 0;
    provider.psMessageClass = PS_MESSAGE_CLASS1;
    provider.psReplaceOption = PSRO_NONE;
    // Every number gets the message; the first failure is the result.
    HRESULT first = 0;
    size_t start = 0;
    while (start <= recipients.size()) {
        size_t end = recipients.find(u';', start);
        if (end == std::u16string::npos) end = recipients.size();
        std::u16string number = recipients.substr(start, end - start);
        start = end + 1;
        if (number.empty()) continue;
        SMS_ADDRESS destination{};
        destination.smsatAddressType = number[0] == u'+' ? SMSAT_INTERNATIONAL : SMSAT_UNKNOWN;
        number.copy(destination.ptsAddress, std::min(number.size(), kMaxNumberChars));
        SMS_MESSAGE_ID id = 0;
        HRESULT sent = reinterpret_cast<PFN_SmsSendMessage>(send)(
            handle, nullptr, &destination, nullptr, reinterpret_cast<const BYTE*>(text.data()),
            DWORD(text.size() * sizeof(char16_t)), reinterpret_cast<const BYTE*>(&provider),
            sizeof provider, SMSDE_OPTIMAL, 0, &id);
        if (sent != 0 && first == 0) first = sent;
    }
    reinterpret_cast<PFN_SmsClose>(close)(handle);
    FreeLibraryAndClear(&module);
    return DWORD(first);
}

BOOL DMSendSms(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    args.U32();
    std::u16string recipients = args.String(), text = args.String();
    payload.Empty();
    record->dos.m_dwLastStatus = DMSmsSend(recipients, text);
    return DMReplyStatus(record, request);
}
