#include "ce/kernel/kernel.h"
#include "ce/kernel/internal.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

std::recursive_mutex* LockOf(LPCRITICAL_SECTION cs) {
    std::atomic_ref<void*> slot(cs->LockObject);
    void* p = slot.load(std::memory_order_acquire);
    if (p) return static_cast<std::recursive_mutex*>(p);
    // A zero-filled section used before its initialiser ran: make the lock
    // now; of two racing threads one wins.
    auto* fresh = new std::recursive_mutex;
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return static_cast<std::recursive_mutex*>(expected);
}

thread_local std::vector<CRITICAL_SECTION*> t_entered;

} // namespace

namespace ce::detail {

void NoteEntered(CRITICAL_SECTION* cs) {
    if (CurrentThreadRecord()) t_entered.push_back(cs);
}

void NoteLeft(CRITICAL_SECTION* cs) {
    if (!CurrentThreadRecord()) return;
    for (auto it = t_entered.rbegin(); it != t_entered.rend(); ++it)
        if (*it == cs) {
            t_entered.erase(std::next(it).base());
            return;
        }
}

void LeaveEnteredSections() {
    DWORD me = GetCurrentThreadId();
    while (!t_entered.empty()) {
        CRITICAL_SECTION* cs = t_entered.back();
        t_entered.pop_back();
        if (cs->OwnerThread != me || cs->LockCount == 0) continue;
        if (--cs->LockCount == 0) cs->OwnerThread = 0;
        LockOf(cs)->unlock();
    }
}

} // namespace ce::detail

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    cs->LockObject = new std::recursive_mutex;
    cs->OwnerThread = 0;
    cs->LockCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    delete static_cast<std::recursive_mutex*>(cs->LockObject);
    cs->LockObject = nullptr;
    cs->OwnerThread = 0;
    cs->LockCount = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    LockOf(cs)->lock();
    cs->OwnerThread = GetCurrentThreadId();
    ++cs->LockCount;
    ce::detail::NoteEntered(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (!LockOf(cs)->try_lock()) return FALSE;
    cs->OwnerThread = GetCurrentThreadId();
    ++cs->LockCount;
    ce::detail::NoteEntered(cs);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs->OwnerThread != GetCurrentThreadId()) return; // not entered by this thread
    if (cs->LockCount > 0 && --cs->LockCount == 0) cs->OwnerThread = 0;
    ce::detail::NoteLeft(cs);
    LockOf(cs)->unlock();
}
