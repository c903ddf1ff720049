// The one wait of the stand-in, Sleep, and the thread-abort checks.
#include "ce/kernel/clock.h"
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/internal.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// An event count: a waiter reads the generation, checks its objects, and
// sleeps only while the generation is unchanged, so no wake-up is lost.
struct WaitHub {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t generation = 0;
};

WaitHub& TheHub() {
    static WaitHub* hub = new WaitHub; // outlives static teardown
    return *hub;
}

// Objects of other processes cannot notify us: look again, first soon, then
// less often the longer the wait goes on.
constexpr std::chrono::microseconds kFirstPoll(500);
constexpr std::chrono::milliseconds kLongestPoll(16);
// An infinite wait still wakes now and then to re-read the clock.
constexpr std::chrono::seconds kLongestSleep(5);

std::uint64_t Generation() {
    WaitHub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return hub.generation;
}

void SleepUntilChanged(std::uint64_t seen, std::chrono::nanoseconds limit) {
    WaitHub& hub = TheHub();
    std::unique_lock<std::mutex> guard(hub.lock);
    hub.changed.wait_for(guard, limit, [&] { return hub.generation != seen; });
}

using ce::Waitable;

// Calls WaitEnds on every object that WaitBegins was called for.
struct WaitScope {
    Waitable* const* objects;
    int count;
    bool begun = false;
    void Begin() {
        if (begun) return;
        begun = true;
        for (int i = 0; i < count; ++i)
            objects[i]->WaitBegins();
    }
    ~WaitScope() {
        if (begun)
            for (int i = 0; i < count; ++i)
                objects[i]->WaitEnds();
    }
};

} // namespace

namespace ce {

void Waitable::Notify() {
    NotifyWaiters();
}

void NotifyWaiters() {
    WaitHub& hub = TheHub();
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        ++hub.generation;
    }
    hub.changed.notify_all();
}

bool ThreadAbortRequested() {
    detail::ThreadRecord* self = detail::CurrentThreadRecord();
    return self && self->abortRequested.load();
}

void CheckThreadAbort() {
    if (ThreadAbortRequested() && std::uncaught_exceptions() == 0)
        throw detail::ThreadAbortUnwind{};
}

int WaitAny(Waitable* const* objects, int count, DWORD timeoutMs, bool* abandoned) {
    *abandoned = false;
    bool shared = std::any_of(objects, objects + count,
                              [](Waitable* w) { return w->SharedBetweenProcesses(); });
    std::uint64_t deadline = timeoutMs == INFINITE ? 0 : DeviceNowMs() + timeoutMs;
    WaitScope scope{objects, count};
    std::chrono::nanoseconds poll = kFirstPoll;
    for (;;) {
        std::uint64_t seen = Generation();
        CheckThreadAbort();
        if (ThreadAbortRequested()) return -1; // already unwinding: give up at once
        for (int i = 0; i < count; ++i) {
            WaitState s = objects[i]->TryAcquire();
            if (s == WaitState::NotSignalled) continue;
            *abandoned = s == WaitState::Abandoned;
            return i;
        }
        std::chrono::nanoseconds limit = kLongestSleep;
        if (timeoutMs != INFINITE) {
            std::uint64_t now = DeviceNowMs();
            if (now >= deadline) return -1;
            limit = std::min<std::chrono::nanoseconds>(limit, HostDuration(deadline - now));
            // the device clock counts whole milliseconds: do not wake early
            limit += std::chrono::microseconds(50);
        }
        if (shared) {
            limit = std::min(limit, poll);
            poll = std::min<std::chrono::nanoseconds>(poll * 2, kLongestPoll);
        }
        scope.Begin();
        SleepUntilChanged(seen, limit);
    }
}

} // namespace ce

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // On the stack: a wait takes nothing from the heap, so a thread going
    // back to its wait leaves no allocation behind for another to count.
    std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> keep;
    std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> objects;
    for (DWORD i = 0; i < count; ++i) {
        keep[i] = ce::HandleAs<Waitable>(handles[i]);
        if (!keep[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = keep[i].get();
    }
    bool abandoned = false;
    int index = ce::WaitAny(objects.data(), static_cast<int>(count), timeoutMs, &abandoned);
    if (index < 0) {
        if (ce::ThreadAbortRequested()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return WAIT_FAILED;
        }
        return WAIT_TIMEOUT;
    }
    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &object, FALSE, timeoutMs);
}

void Sleep(DWORD milliseconds) {
    ce::CheckThreadAbort();
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    bool abandoned = false;
    ce::WaitAny(nullptr, 0, milliseconds, &abandoned);
}
