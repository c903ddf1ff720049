// Threads: std::thread behind a waitable handle. TerminateThread marks the
// thread; its next blocking call unwinds it (see CheckThreadAbort).
#include "ce/kernel/clock.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ce::detail {

namespace {

thread_local ThreadRecord* t_record = nullptr;

// The mutexes the calling thread owns; abandoned when the thread ends.
struct OwnedList {
    std::vector<std::weak_ptr<OwnedMutex>> mutexes;
    ~OwnedList() { Abandon(); }
    void Abandon() {
        DWORD me = GetCurrentThreadId();
        std::vector<std::weak_ptr<OwnedMutex>> all;
        all.swap(mutexes);
        for (auto& weak : all)
            if (auto m = weak.lock()) m->AbandonBy(me);
    }
};

OwnedList& Owned() {
    thread_local OwnedList list;
    return list;
}

// How long TerminateThread waits for the marked thread to unwind before it
// reports the thread as ended and leaves it running detached.
constexpr std::chrono::milliseconds kUnwindGrace(1000);

} // namespace

ThreadRecord* CurrentThreadRecord() {
    return t_record;
}

void NoteOwned(const std::shared_ptr<OwnedMutex>& mutex) {
    auto& list = Owned().mutexes;
    std::erase_if(list, [](const std::weak_ptr<OwnedMutex>& w) { return w.expired(); });
    list.push_back(mutex);
}

void NoteReleased(const OwnedMutex* mutex) {
    auto& list = Owned().mutexes;
    std::erase_if(list, [mutex](const std::weak_ptr<OwnedMutex>& w) {
        auto m = w.lock();
        return !m || m.get() == mutex;
    });
}

void AbandonOwnedMutexes() {
    Owned().Abandon();
}

} // namespace ce::detail

namespace {

using ce::detail::ThreadRecord;

class ThreadHandle : public ce::Waitable {
  public:
    explicit ThreadHandle(std::shared_ptr<ThreadRecord> record) : record_(std::move(record)) {}
    ce::WaitState TryAcquire() override {
        return record_->signalled.load() ? ce::WaitState::Signalled : ce::WaitState::NotSignalled;
    }
    const std::shared_ptr<ThreadRecord>& Record() const { return record_; }

  private:
    std::shared_ptr<ThreadRecord> record_;
};

std::mutex g_endHooksMutex;
std::vector<ce::ThreadEndHook>& EndHooks() {
    static auto* hooks = new std::vector<ce::ThreadEndHook>;
    return *hooks;
}

void RunEndHooks() {
    std::vector<ce::ThreadEndHook> hooks;
    {
        std::lock_guard lock(g_endHooksMutex);
        hooks = EndHooks();
    }
    for (ce::ThreadEndHook hook : hooks)
        hook();
}

// The end of a thread of CreateThread, as its waiters see it. It is the
// thread's first object with a thread_local destructor, so the C library
// destroys it last: the handle is signalled once every other thread_local
// of the thread (its message queue, its entered sections, ...) is gone, as
// a device signals a thread's handle once the thread has wholly ended. A
// waiter that goes on to check for leaks or to reuse what the thread held
// finds nothing of it left.
//
// Its own record, the one thing of the thread left after the signal, is
// also held in a process-wide list from the thread's start until after the
// signal, and the list lets go of it last: up to its free, the record is
// reachable from the process's own data, never only from the ending
// thread's storage (which a leak check that runs meanwhile need not see).
std::mutex g_liveMutex;
std::vector<std::shared_ptr<ThreadRecord>>& LiveRecords() {
    static auto* live = new std::vector<std::shared_ptr<ThreadRecord>>;
    return *live;
}

struct ThreadEnd {
    std::shared_ptr<ThreadRecord> record;
    DWORD code = 0;
    void Hold(std::shared_ptr<ThreadRecord> r) {
        record = std::move(r);
        std::lock_guard lock(g_liveMutex);
        LiveRecords().push_back(record);
    }
    ~ThreadEnd() {
        if (!record) return;
        ThreadRecord* r = record.get();
        r->ended = true;
        if (!r->signalled.exchange(true)) r->exitCode = code;
        ce::NotifyWaiters();
        std::lock_guard lock(g_liveMutex);
        auto& live = LiveRecords();
        auto at = std::find(live.begin(), live.end(), record);
        record.reset();
        if (at != live.end()) {
            std::swap(*at, live.back());
            live.pop_back();
        }
    }
};

ThreadEnd& CurrentThreadEnd() {
    thread_local ThreadEnd end;
    return end;
}

void Finish(DWORD code) {
    ce::detail::AbandonOwnedMutexes();
    RunEndHooks();
    CurrentThreadEnd().code = code;
}

void RunThread(std::shared_ptr<ThreadRecord> record, LPTHREAD_START_ROUTINE start, LPVOID arg) {
    ce::detail::t_record = record.get();
    DWORD code = 0;
    try {
        code = start(arg);
    } catch (const ce::detail::ThreadAbortUnwind&) {
        ce::detail::LeaveEnteredSections(); // entered and left by hand, not by a guard
        code = record->terminateCode;
    } catch (const ce::detail::ThreadExitUnwind& e) {
        code = e.code;
    }
    Finish(code);
    ce::detail::t_record = nullptr;
}

} // namespace

void ce::AddThreadEndHook(ThreadEndHook hook) {
    std::lock_guard lock(g_endHooksMutex);
    if (std::find(EndHooks().begin(), EndHooks().end(), hook) == EndHooks().end())
        EndHooks().push_back(hook);
}

namespace {

// The host's id of a thread not yet joined or detached, without waiting for
// the thread to run: the C library makes the thread's processor clock from
// it (the kernel's encoding: the id's complement, shifted past three bits of
// clock kind). 0 once the thread has ended.
DWORD HostThreadId(std::thread& host) {
    clockid_t clock = 0;
    if (::pthread_getcpuclockid(host.native_handle(), &clock) != 0) return 0;
    return static_cast<DWORD>(~(clock >> 3));
}

} // namespace

DWORD GetCurrentThreadId() {
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto record = std::make_shared<ThreadRecord>();
    DWORD id = 0;
    try {
        std::thread host([record, start, parameter] {
            CurrentThreadEnd().Hold(record); // made first: destroyed last
            record->id = GetCurrentThreadId();
            record->id.notify_all();
            RunThread(record, start, parameter);
        });
        id = HostThreadId(host);
        host.detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (id) {
        record->id = id;
    } else { // it ended already, and said who it was first
        record->id.wait(0);
        id = record->id;
    }
    if (threadId) *threadId = id;
    return ce::NewHandle(std::make_shared<ThreadHandle>(record));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto handle = ce::HandleAs<ThreadHandle>(thread);
    if (!handle || !exitCode) {
        SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = handle->Record()->exitCode;
    return TRUE;
}

void ExitThread(DWORD exitCode) {
    if (ce::detail::CurrentThreadRecord()) throw ce::detail::ThreadExitUnwind{exitCode};
    // Not a thread of CreateThread: end it as the host does.
    ce::detail::AbandonOwnedMutexes();
    ::pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    auto handle = ce::HandleAs<ThreadHandle>(thread);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ThreadRecord& record = *handle->Record();
    if (record.signalled) return TRUE;
    if (record.id == GetCurrentThreadId()) ExitThread(exitCode);
    record.terminateCode = exitCode;
    record.abortRequested = true;
    ce::NotifyWaiters();
    // Its end notifies the waiters: sleep until then, not in fixed steps.
    auto giveUp = std::chrono::steady_clock::now() + ce::detail::kUnwindGrace;
    for (;;) {
        std::uint64_t seen = ce::detail::NotifyCount();
        if (record.ended) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) break;
        ce::detail::SleepUntilNotified(seen, giveUp - now);
    }
    if (!record.ended) {
        // It does not block again: report it ended, let it run on detached.
        char line[96];
        std::snprintf(line, sizeof line, "TerminateThread 0x%08x: still running, left detached",
                      static_cast<unsigned>(record.id.load()));
        std::fprintf(stderr, "%s\n", line);
        ce::JournalWrite(line);
        if (!record.signalled.exchange(true)) record.exitCode = exitCode;
        ce::NotifyWaiters();
    }
    return TRUE;
}
