// The one wait of the stand-in, Sleep, and the thread-abort checks.
#include "ce/kernel/clock.h"
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/internal.h"
#include "ce/kernel/host_wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// An event count: a waiter reads the generation, checks its objects, and
// sleeps only while the generation is unchanged, so no wake-up is lost.
// Waits that poll host descriptors are woken through their gates instead.
struct WaitHub {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t generation = 0;
    std::vector<int> gates;
};

std::atomic<ce::HostPollSource*> g_source{nullptr};

// The calling thread's gate descriptor, made at its first polling wait.
struct ThreadGate {
    int fd = -1;
    ~ThreadGate() {
        if (fd >= 0) ::close(fd);
    }
};
thread_local ThreadGate t_gate;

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

// Lets the host poll source wait for the objects when it serves any of them.
bool PollHost(Waitable* const* objects, int count, std::uint64_t seen,
              std::chrono::nanoseconds limit) {
    ce::HostPollSource* source = g_source.load();
    if (!source || count == 0) return false;
    ce::HostWaitGate gate(seen);
    return source->Poll(objects, count, gate, limit);
}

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
        std::uint64_t one = 1;
        for (int fd : hub.gates) {
            ssize_t n = ::write(fd, &one, sizeof one);
            (void)n; // a full count already wakes the poll
        }
    }
    hub.changed.notify_all();
}

HostWaitGate::HostWaitGate(std::uint64_t seen) : seen_(seen), fd_(t_gate.fd) {
    if (fd_ < 0) fd_ = t_gate.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HostWaitGate::~HostWaitGate() {
    if (armed_) Leave(false);
}

bool HostWaitGate::Enter() {
    if (fd_ < 0) return false;
    WaitHub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    if (hub.generation != seen_) return false;
    hub.gates.push_back(fd_);
    armed_ = true;
    return true;
}

std::uint64_t detail::NotifyCount() {
    return Generation();
}

void detail::SleepUntilNotified(std::uint64_t seen, std::chrono::nanoseconds limit) {
    SleepUntilChanged(seen, limit);
}

void HostWaitGate::Leave(bool readable) {
    if (armed_) {
        WaitHub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        hub.gates.erase(std::find(hub.gates.begin(), hub.gates.end(), fd_));
        armed_ = false;
    }
    if (readable) {
        std::uint64_t count = 0;
        ssize_t n = ::read(fd_, &count, sizeof count);
        (void)n;
    }
}

void SetHostPollSource(HostPollSource* source) {
    g_source.store(source);
}

bool ThreadAbortRequested() {
    detail::ThreadRecord* self = detail::CurrentThreadRecord();
    return self && self->abortRequested.load();
}

void CheckThreadAbort() {
    if (ThreadAbortRequested() && std::uncaught_exceptions() == 0)
        throw detail::ThreadAbortUnwind{};
}

namespace {
void BeforeWait() {
    if (ce::HostPollSource* source = g_source.load()) source->BeforeWait();
}
} // namespace

int WaitAny(Waitable* const* objects, int count, DWORD timeoutMs, bool* abandoned) {
    *abandoned = false;
    BeforeWait();
    bool shared = std::any_of(objects, objects + count,
                              [](Waitable* w) { return w->SharedBetweenProcesses(); });
    std::uint64_t deadline = timeoutMs == INFINITE ? 0 : DeviceNowMs() + timeoutMs;
    WaitScope scope{objects, count};
    std::chrono::nanoseconds poll = kFirstPoll;
    bool lookedAtTheEnd = false;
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
            if (now >= deadline) {
                // Sockets that their waiters watch are signalled only by a
                // wait's poll: a wait whose time is up (a wait of no time
                // among them) looks at the host once before it gives up.
                if (lookedAtTheEnd) return -1;
                lookedAtTheEnd = true;
                if (!PollHost(objects, count, seen, std::chrono::nanoseconds(0))) return -1;
                continue;
            }
            limit = std::min<std::chrono::nanoseconds>(limit, HostDuration(deadline - now));
            // the device clock counts whole milliseconds: do not wake early
            limit += std::chrono::microseconds(50);
        }
        if (shared) {
            limit = std::min(limit, poll);
            poll = std::min<std::chrono::nanoseconds>(poll * 2, kLongestPoll);
        }
        scope.Begin();
        if (!PollHost(objects, count, seen, limit)) SleepUntilChanged(seen, limit);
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
        ce::BeforeWait();
        std::this_thread::yield();
        return;
    }
    bool abandoned = false;
    ce::WaitAny(nullptr, 0, milliseconds, &abandoned);
}
