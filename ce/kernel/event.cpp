// Events. The signalled state lives in the record's shared header, so a named
// event set in one process is seen by waiters in every other.
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/named.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using ce::WaitState;
using ce::detail::NamedKind;
using ce::detail::RecordHeader;
using ce::detail::RecordRef;
using ce::detail::SharedRecord;

// Shared state words.
constexpr int kSignalled = 0;
constexpr int kManualReset = 1;
constexpr int kWaiters = 2;

// How long PulseEvent leaves the event set for the waiters it wakes.
constexpr std::chrono::milliseconds kPulseGrace(20);

class EventRecord : public SharedRecord {
  public:
    std::atomic_ref<std::uint32_t> Word(int i) const {
        return std::atomic_ref<std::uint32_t>(Header()->state[i]);
    }
    bool Manual() const { return Header()->state[kManualReset] != 0; }

    WaitState TryAcquire() {
        if (Manual())
            return Word(kSignalled).load() ? WaitState::Signalled : WaitState::NotSignalled;
        std::uint32_t expected = 1;
        return Word(kSignalled).compare_exchange_strong(expected, 0) ? WaitState::Signalled
                                                                     : WaitState::NotSignalled;
    }
    void Set() {
        Word(kSignalled).store(1);
        ce::NotifyWaiters();
    }
    void Reset() { Word(kSignalled).store(0); }

    // Sets the event and leaves it set until the waiters that were waiting
    // have seen it (all of them, or for an auto-reset event the one that
    // took it), bounded by a short grace; then clears it.
    void Pulse() {
        if (Word(kWaiters).load() == 0) {
            Reset();
            return;
        }
        Set();
        auto giveUp = std::chrono::steady_clock::now() + kPulseGrace;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (Manual() ? Word(kWaiters).load() == 0 : Word(kSignalled).load() == 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Reset();
    }
};

class EventHandle : public ce::Waitable {
  public:
    explicit EventHandle(std::shared_ptr<SharedRecord> record)
        : ref_(record), event_(std::static_pointer_cast<EventRecord>(std::move(record))) {}
    WaitState TryAcquire() override { return event_->TryAcquire(); }
    bool SharedBetweenProcesses() const override { return event_->Named(); }
    void WaitBegins() override { event_->Word(kWaiters).fetch_add(1); }
    void WaitEnds() override { event_->Word(kWaiters).fetch_sub(1); }
    EventRecord& Event() { return *event_; }

  private:
    RecordRef ref_;
    std::shared_ptr<EventRecord> event_;
};

std::shared_ptr<SharedRecord> MakeEvent() {
    return std::make_shared<EventRecord>();
}

EventHandle* EventFor(HANDLE h, std::shared_ptr<EventHandle>& keep) {
    keep = ce::HandleAs<EventHandle>(h);
    if (!keep) SetLastError(ERROR_INVALID_HANDLE);
    return keep.get();
}

} // namespace

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    auto init = [&](RecordHeader& h) {
        h.state[kManualReset] = manualReset ? 1 : 0;
        h.state[kSignalled] = initialState ? 1 : 0;
    };
    std::shared_ptr<SharedRecord> record;
    bool existed = false;
    if (!name || !*name)
        record = ce::detail::MakeUnnamed(NamedKind::Event, 0, MakeEvent, init);
    else
        record = ce::detail::OpenNamed(NamedKind::Event, name, true, 0, MakeEvent, init, &existed);
    if (!record) return nullptr;
    HANDLE h = ce::NewHandle(std::make_shared<EventHandle>(std::move(record)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEvent(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto record = ce::detail::OpenNamed(
        NamedKind::Event, name, false, 0, MakeEvent, [](RecordHeader&) {}, &existed);
    if (!record) return nullptr;
    return ce::NewHandle(std::make_shared<EventHandle>(std::move(record)));
}

BOOL SetEvent(HANDLE event) {
    std::shared_ptr<EventHandle> keep;
    if (!EventFor(event, keep)) return FALSE;
    keep->Event().Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    std::shared_ptr<EventHandle> keep;
    if (!EventFor(event, keep)) return FALSE;
    keep->Event().Reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE event) {
    std::shared_ptr<EventHandle> keep;
    if (!EventFor(event, keep)) return FALSE;
    keep->Event().Pulse();
    return TRUE;
}
