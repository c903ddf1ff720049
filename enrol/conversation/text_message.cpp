// Message 27: a text for the user, shown in a timed message box while the
// pump goes on. A few boxes are open at once, each on a thread of its own, so
// that one long count-down does not hold the others back; further texts wait
// in order for a free box, and a burst beyond the waiting room is logged and
// dropped, so that the server cannot make the device run out of threads.
#include "enrol/install/sync_controller.h"

#include "platform/log.h"
#include "platform/named_lock.h"
#include "platform/shell/timed_message_box.h"

#include <deque>
#include <memory>
#include <new>

namespace {

constexpr WCHAR kCaption[] = u"Quillfern Remote Tidewarden";
// Foreground and topmost.
constexpr UINT kBoxFlags = MB_SETFOREGROUND | MB_TOPMOST;
// Boxes open at once, and texts waiting for one of them.
constexpr int kMaxOpenBoxes = 4;
constexpr size_t kMaxWaitingTexts = 64;

struct TextMessage {
    HWND owner = nullptr;
    CString caption;
    CString text;
    UINT flags = 0;
    int seconds = -1;
};

struct TextMessageQueue {
    CCriticalSection lock;
    std::deque<std::unique_ptr<TextMessage>> waiting;
    int threads = 0; // box threads running, each showing waiting texts in turn
};

// Never destroyed: a box thread may still be open when the process ends.
TextMessageQueue& Queue() {
    static TextMessageQueue* queue = new TextMessageQueue;
    return *queue;
}

DWORD MessageBoxThread(LPVOID) {
    TextMessageQueue& queue = Queue();
    for (;;) {
        std::unique_ptr<TextMessage> record;
        {
            CLockGuard guard(&queue.lock);
            if (queue.waiting.empty()) {
                --queue.threads;
                return 0;
            }
            record = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        TimedMessageBox(record->owner, record->text, record->caption, record->flags,
                        record->seconds);
    }
}

} // namespace

int CSyncConnectionController::OnTextMessage(DeviceMessageMsg& msg) {
    if (!(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY))
        m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);
    LogDebug(u"SCC::Message: %s", msg.m_strText.GetString());
    std::unique_ptr<TextMessage> record(new (std::nothrow) TextMessage());
    if (!record) return 0;
    record->caption = kCaption;
    record->text = msg.m_strText;
    // Or-ed, so flags that already hold either bit show the box they ask for.
    record->flags = UINT(msg.m_nStyle) | kBoxFlags;
    record->seconds = msg.m_nTimeout == 0 ? -1 : int(msg.m_nTimeout);

    TextMessageQueue& queue = Queue();
    bool start = false;
    {
        CLockGuard guard(&queue.lock);
        if (queue.waiting.size() >= kMaxWaitingTexts) {
            LogWarning(u"SCC::Message: %d texts waiting, dropped: %s", int(queue.waiting.size()),
                       msg.m_strText.GetString());
            return 0;
        }
        queue.waiting.push_back(std::move(record));
        if (queue.threads < kMaxOpenBoxes) {
            ++queue.threads;
            start = true;
        }
    }
    if (!start) return 0;
    HANDLE thread = CreateThread(nullptr, 0, MessageBoxThread, nullptr, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return 0;
    }
    // The text stays waiting for the next box thread that starts.
    CLockGuard guard(&queue.lock);
    --queue.threads;
    return 0;
}
