// Mutexes. Per name and process one record holds the owner thread and its
// recursion count, so a thread that owns the mutex through one handle takes it
// again through any other. Between processes the owner's process holds the
// record's ownership lock; an owner marker in the shared header that is still
// set when the lock is next taken means the owner died holding it.
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/internal.h"
#include "ce/kernel/named.h"

#include <unistd.h>

namespace {

using ce::WaitState;
using ce::detail::NamedKind;
using ce::detail::RecordHeader;
using ce::detail::RecordRef;
using ce::detail::SharedRecord;

// Shared state words: owner process and thread while owned.
constexpr int kOwnerPid = 0;
constexpr int kOwnerTid = 1;

class MutexRecord : public SharedRecord,
                    public ce::detail::OwnedMutex,
                    public std::enable_shared_from_this<MutexRecord> {
  public:
    WaitState TryAcquire() {
        DWORD me = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(lock);
        if (owner_ == me) {
            ++count_;
            return WaitState::Signalled;
        }
        if (owner_ != 0 || !TryLockOwnership()) return WaitState::NotSignalled;
        RecordHeader* h = Header();
        bool abandoned = h->state[kOwnerPid] != 0;
        h->state[kOwnerPid] = static_cast<std::uint32_t>(::getpid());
        h->state[kOwnerTid] = me;
        owner_ = me;
        count_ = 1;
        ce::detail::NoteOwned(shared_from_this());
        return abandoned ? WaitState::Abandoned : WaitState::Signalled;
    }

    bool Release() {
        DWORD me = GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (owner_ != me) return false;
            if (--count_ > 0) return true;
            owner_ = 0;
            Header()->state[kOwnerPid] = 0;
            Header()->state[kOwnerTid] = 0;
            UnlockOwnership();
        }
        ce::detail::NoteReleased(this);
        ce::NotifyWaiters();
        return true;
    }

    // The owner thread ended: give the mutex up, leaving the marker so that
    // the next owner, in any process, learns it was abandoned.
    void AbandonBy(DWORD threadId) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (owner_ != threadId) return;
            owner_ = 0;
            count_ = 0;
            UnlockOwnership();
        }
        ce::NotifyWaiters();
    }

  private:
    DWORD owner_ = 0;
    unsigned count_ = 0;
};

class MutexHandle : public ce::Waitable {
  public:
    explicit MutexHandle(std::shared_ptr<SharedRecord> record)
        : ref_(record), mutex_(std::static_pointer_cast<MutexRecord>(std::move(record))) {}
    WaitState TryAcquire() override { return mutex_->TryAcquire(); }
    bool SharedBetweenProcesses() const override { return mutex_->Named(); }
    bool Release() { return mutex_->Release(); }

  private:
    RecordRef ref_;
    std::shared_ptr<MutexRecord> mutex_;
};

std::shared_ptr<SharedRecord> MakeMutex() {
    return std::make_shared<MutexRecord>();
}
void InitMutex(RecordHeader&) {}

HANDLE HandleFor(std::shared_ptr<SharedRecord> record, bool take) {
    auto handle = std::make_shared<MutexHandle>(std::move(record));
    if (take) handle->TryAcquire(); // a new mutex, or one this thread may already own
    return ce::NewHandle(std::move(handle));
}

} // namespace

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (!name || !*name) {
        auto record = ce::detail::MakeUnnamed(NamedKind::Mutex, 0, MakeMutex, InitMutex);
        if (!record) return nullptr;
        HANDLE h = HandleFor(std::move(record), initialOwner);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    bool existed = false;
    auto record =
        ce::detail::OpenNamed(NamedKind::Mutex, name, true, 0, MakeMutex, InitMutex, &existed);
    if (!record) return nullptr;
    // The owner flag only counts for the creator of the mutex.
    HANDLE h = HandleFor(std::move(record), initialOwner && !existed);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutex(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto record =
        ce::detail::OpenNamed(NamedKind::Mutex, name, false, 0, MakeMutex, InitMutex, &existed);
    if (!record) return nullptr;
    return HandleFor(std::move(record), false);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto handle = ce::HandleAs<MutexHandle>(mutex);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!handle->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
