// Message 27: a text for the user, shown in a timed message box on a thread
// of its own while the pump goes on.
#include "enrol/install/sync_controller.h"

#include "platform/log.h"
#include "platform/shell/timed_message_box.h"

#include <new>

namespace {

constexpr WCHAR kCaption[] = u"Quillfern Remote Tidewarden";
// Foreground and topmost.
constexpr UINT kBoxFlags = MB_SETFOREGROUND | MB_TOPMOST;

struct TextMessage {
    HWND owner = nullptr;
    CString caption;
    CString text;
    UINT flags = 0;
    int seconds = -1;
};

DWORD MessageBoxThread(LPVOID parameter) {
    auto* record = static_cast<TextMessage*>(parameter);
    TimedMessageBox(record->owner, record->text, record->caption, record->flags, record->seconds);
    delete record;
    return 0;
}

} // namespace

int CSyncConnectionController::OnTextMessage(DeviceMessageMsg& msg) {
    if (!(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY))
        m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);
    LogDebug(u"SCC::Message: %s", msg.m_strText.GetString());
    auto* record = new (std::nothrow) TextMessage();
    if (!record) return 0;
    record->caption = kCaption;
    record->text = msg.m_strText;
    // Or-ed, so flags that already hold either bit show the box they ask for.
    record->flags = UINT(msg.m_nStyle) | kBoxFlags;
    record->seconds = msg.m_nTimeout == 0 ? -1 : int(msg.m_nTimeout);
    HANDLE thread = CreateThread(nullptr, 0, MessageBoxThread, record, 0, nullptr);
    if (!thread) {
        delete record;
        return 0;
    }
    CloseHandle(thread);
    return 0;
}
