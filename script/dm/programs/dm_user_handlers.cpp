// The handlers that talk to the user: macro expansion (128), the message
// box (129) and the text display (130).
#include "platform/shell/timed_message_box.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"
#include "script/interpreter/fw_env.h"

namespace {

constexpr UINT kForegroundTopmost = MB_SETFOREGROUND | MB_TOPMOST;
constexpr DWORD kNoCountDown = 0xFFFFFFFF;

struct BoxKind {
    const char16_t* caption;
    UINT flags;
    UINT secondDefault; // the flags with the second button as default
};

BoxKind KindOf(BYTE kind) {
    switch (kind) {
    case 2:
        return {u"Confirmation", MB_YESNO | MB_ICONQUESTION,
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
    case 3:
        return {u"Warning", MB_ICONEXCLAMATION, MB_ICONEXCLAMATION};
    case 4:
        return {u"Question", MB_OKCANCEL | MB_ICONQUESTION,
                MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2};
    case 5:
        return {u"Error", MB_ICONERROR, MB_ICONERROR};
    default:
        return {u"Information", MB_ICONINFORMATION, MB_ICONINFORMATION};
    }
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    for (size_t at = text.find(from); at != std::u16string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

BOOL DMExpandMacros(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string text = args.String();
    payload.Empty();
    CFWEnv().ExpandVariables(text);
    PushDMString(payload, text);
    return PP::SendReply(record->session, request, -1) == 0;
}

void DMMessageBox(DMJob& job) {
    MB& payload = job.payload;
    DMArgs args(payload);
    std::u16string text = args.String();
    DWORD timeout = args.U32();
    BoxKind kind = KindOf(args.Byte());
    BYTE defaultButton = args.Byte();
    payload.Empty();
    UINT flags = (defaultButton == 2 ? kind.secondDefault : kind.flags) | kForegroundTopmost;
    int seconds = timeout == kNoCountDown || timeout < 1000 ? 0 : int(timeout / 1000);
    int button = TimedMessageBox(nullptr, text.c_str(), kind.caption, flags, seconds);
    PushByte(payload, BYTE(button & 0xFF));
}

void DMShowText(DMJob& job) {
    MB& payload = job.payload;
    DMArgs args(payload);
    std::u16string text = args.String();
    args.Byte(); // persistent
    payload.Empty();
    // The device has no place to show it; the text is made ready all the same.
    ReplaceAll(text, u"\\r\\n", u"\r\n");
    ReplaceAll(text, u"\\\"", u"\"");
}
