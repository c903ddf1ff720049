// Per-thread message queues, posting and sending, the message loop and timers.
#include "ce/ui/internal.h"

#include "ce/kernel/clock.h"
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/runtime/text.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace ce::ui {

namespace {

std::mutex g_queuesMutex;
std::map<DWORD, std::weak_ptr<ThreadQueue>>& Queues() {
    static auto* queues = new std::map<DWORD, std::weak_ptr<ThreadQueue>>;
    return *queues;
}

thread_local std::shared_ptr<ThreadQueue> t_queue;

bool Matches(const MSG& m, HWND window, UINT low, UINT high) {
    if (window && m.hwnd != window) return false;
    if (low == 0 && high == 0) return true;
    return m.message >= low && m.message <= high;
}

MSG Make(HWND h, UINT message, WPARAM w, LPARAM l) {
    return MSG{h, message, w, l, GetTickCount(), {0, 0}};
}

void Post(const std::shared_ptr<ThreadQueue>& q, const MSG& m) {
    {
        std::lock_guard lock(q->m);
        q->posted.push_back(m);
    }
    q->cv.notify_all();
}

// Takes the next message for the filter, or returns false. Order: posted
// messages, then the quit request, then a due timer.
bool Take(ThreadQueue& q, MSG* out, HWND window, UINT low, UINT high, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, window, low, high)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    if (q.quit && !window) {
        *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove) q.quit = false;
        return true;
    }
    std::uint64_t now = ce::DeviceNowMs();
    Timer* due = nullptr;
    for (Timer& t : q.timers)
        if (t.due <= now && (!due || t.due < due->due) &&
            Matches(Make(t.window, WM_TIMER, 0, 0), window, low, high))
            due = &t;
    if (!due) return false;
    *out = Make(due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
    if (remove) due->due = now + due->interval;
    return true;
}

// Host time to wait before looking again: until the next timer, at most a few
// milliseconds so that a terminated thread unwinds promptly.
std::chrono::nanoseconds WaitSlice(const ThreadQueue& q) {
    std::chrono::nanoseconds slice = std::chrono::milliseconds(5);
    std::uint64_t now = ce::DeviceNowMs();
    for (const Timer& t : q.timers)
        slice = std::min(slice, t.due <= now ? std::chrono::nanoseconds(0)
                                             : ce::HostDuration(t.due - now));
    return slice;
}

std::shared_ptr<ThreadQueue> QueueOfWindow(HWND window) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    return w ? w->queue : nullptr;
}

} // namespace

static void DropWindowsOfEndingThread() {
    if (t_queue) DropWindowsOfQueue(t_queue);
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_queue) {
        static const bool hooked = (ce::AddThreadEndHook(&DropWindowsOfEndingThread), true);
        (void)hooked;
        t_queue = std::make_shared<ThreadQueue>();
        t_queue->threadId = GetCurrentThreadId();
        std::lock_guard lock(g_queuesMutex);
        // The entries of queues that are gone find nothing any more: they
        // go, so the map (and each queue's memory, which its weak entry
        // keeps) does not grow with every thread that ever had a queue.
        std::erase_if(Queues(), [](const auto& entry) { return entry.second.expired(); });
        Queues()[t_queue->threadId] = t_queue;
    }
    return t_queue;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId) {
    std::lock_guard lock(g_queuesMutex);
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second.lock();
}

void DropTimers(HWND window, const std::shared_ptr<ThreadQueue>& q) {
    if (!q) return;
    std::lock_guard lock(q->m);
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == window; });
    std::erase_if(q->posted,
                  [&](const MSG& m) { return m.hwnd == window && m.message == WM_TIMER; });
}

bool HasTimer(HWND window) {
    auto q = QueueOfWindow(window);
    if (!q) return false;
    std::lock_guard lock(q->m);
    return std::any_of(q->timers.begin(), q->timers.end(),
                       [&](const Timer& t) { return t.window == window; });
}

// Waits for a message of the filter; false when the thread is being unwound.
bool WaitMessage(MSG* out, HWND window, UINT low, UINT high) {
    auto q = CurrentQueue();
    std::unique_lock lock(q->m);
    for (;;) {
        if (Take(*q, out, window, low, high, true)) return true;
        lock.unlock();
        ce::CheckThreadAbort();
        if (ce::ThreadAbortRequested()) return false;
        lock.lock();
        if (Take(*q, out, window, low, high, true)) return true;
        q->cv.wait_for(lock, WaitSlice(*q));
    }
}

void WaitForMessages() {
    auto q = CurrentQueue();
    std::unique_lock lock(q->m);
    if (!q->posted.empty() || q->quit) return;
    q->cv.wait_for(lock, WaitSlice(*q));
}

} // namespace ce::ui

using namespace ce::ui;

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window) {
        Post(CurrentQueue(), Make(nullptr, message, wParam, lParam));
        return TRUE;
    }
    if (auto q = QueueOfWindow(window)) {
        Post(q, Make(window, message, wParam, lParam));
        return TRUE;
    }
    auto foreign = ForeignWindows();
    if (const ForeignWindow* f = FindForeign(foreign, window)) {
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        JournalForeign("PostMessage", *f,
                       " " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                           std::to_string(lParam));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        return TRUE;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOfThread(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Post(q, Make(nullptr, message, wParam, lParam));
    return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        State& s = GetState();
        std::lock_guard lock(s.m);
        if (Window* w = Find(s, window)) proc = w->proc;
    }
    if (proc) return proc(window, message, wParam, lParam);
    auto foreign = ForeignWindows();
    if (const ForeignWindow* f = FindForeign(foreign, window)) {
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string extra = " " + std::to_string(message) + " " + std::to_string(wParam);
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (message == WM_COPYDATA && cds) {
            // The data is UTF-16 text here; a terminating NUL is not shown.
            std::u16string text(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2);
            while (!text.empty() && text.back() == 0)
                text.pop_back();
            extra += " " + std::to_string(cds->dwData) + " " + Quoted(text);
        } else {
            extra += " " + std::to_string(lParam);
        }
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        JournalForeign("SendMessage", *f, extra);
        return 0;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SETTEXT:
        return SetWindowText(window, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
        return GetWindowText(window, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLength(window);
    default:
        return 0;
    }
}

BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!WaitMessage(msg, window, filterMin, filterMax)) {
        *msg = Make(nullptr, WM_QUIT, 0, 0);
        return 0;
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    auto q = CurrentQueue();
    std::lock_guard lock(q->m);
    return Take(*q, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    WNDPROC proc = nullptr;
    {
        State& s = GetState();
        std::lock_guard lock(s.m);
        if (Window* w = Find(s, msg->hwnd)) proc = w->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard lock(q->m);
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->cv.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    if (window) {
        q = QueueOfWindow(window);
        if (!q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    } else {
        q = CurrentQueue();
    }
    {
        std::lock_guard lock(q->m);
        if (!window) {
            // A thread timer gets a fresh id.
            static std::atomic<UINT_PTR> next{0x7FFF0000};
            id = ++next;
        }
        Timer t{window, id, std::max(elapseMs, 1u), ce::DeviceNowMs() + std::max(elapseMs, 1u),
                proc};
        auto same = std::find_if(q->timers.begin(), q->timers.end(),
                                 [&](const Timer& o) { return o.window == window && o.id == id; });
        if (same != q->timers.end())
            *same = t;
        else
            q->timers.push_back(t);
    }
    q->cv.notify_all();
    return window && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    auto q = window ? QueueOfWindow(window) : CurrentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(q->m);
    auto before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    return q->timers.size() < before ? TRUE : FALSE;
}
