// Kernel objects of the device: critical sections, mutexes, events, threads,
// waits and interlocked operations.
//
// Every waitable object derives from ce::Waitable; WaitForSingleObject and
// WaitForMultipleObjects serve all of them (events, mutexes, threads,
// processes, and whatever other areas of the stand-in add).
#pragma once

#include <chrono>

#include "ce/runtime/handles.h"
#include "ce/runtime/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1u)

namespace ce {

enum class WaitState { NotSignalled, Signalled, Abandoned };

// Base of every object a wait can be given. A wait calls TryAcquire on its
// objects in order until one is signalled, and sleeps between rounds until
// Notify says something changed (or, for objects shared with other
// processes, for a short poll interval).
class Waitable : public KernelObject {
  public:
    // Takes the object for the calling thread when it is signalled (an
    // auto-reset event clears, a mutex gets its owner). Must not block.
    virtual WaitState TryAcquire() = 0;
    // True when another process can signal the object: waiters poll it.
    virtual bool SharedBetweenProcesses() const { return false; }
    // A wait starts and stops considering this object (after TryAcquire
    // failed once, and when the wait returns). Used by PulseEvent.
    virtual void WaitBegins() {}
    virtual void WaitEnds() {}

  protected:
    // Wakes this process's waiters to re-check their objects. Call it after a
    // state change, without holding a lock that TryAcquire takes.
    static void Notify();
};

// Wakes the waiters of this process (same as Waitable::Notify).
void NotifyWaiters();

// Waits for the first of `objects` (null entries not allowed) up to
// `timeoutMs` on the device clock: the index, or -1 on time-out; sets
// *abandoned when a mutex came abandoned. Throws to unwind a terminated
// thread, like every blocking call.
int WaitAny(Waitable* const* objects, int count, DWORD timeoutMs, bool* abandoned);

// Thread termination (TerminateThread). A marked thread unwinds from its next
// blocking call; other areas' blocking calls call CheckThreadAbort before and
// while they block (at least every few milliseconds of host time).
bool ThreadAbortRequested();
// Unwinds the calling thread when TerminateThread marked it (no effect while
// it is already unwinding, so destructors may still block).
void CheckThreadAbort();

// Runs on each thread of CreateThread as it ends (returned, exited or
// terminated), before its handle is signalled: the window stand-in drops the
// windows the thread made, as the device does when a thread ends. Hooks are
// added once and never removed.
using ThreadEndHook = void (*)();
void AddThreadEndHook(ThreadEndHook hook);

// Waits until every thread of CreateThread whose handle is signalled has
// left the host too, its thread_local objects destroyed (they free their
// memory only then), or `limit` of host time went by; true when they have.
// A thread still running, or left running by TerminateThread, is not waited
// for. For a test or fuzz target that counts what a thread left allocated.
bool WaitForEndedThreadsToLeave(std::chrono::milliseconds limit);

} // namespace ce

// Critical sections: recursive for the owning thread. A zero-filled one (a
// static) works even before InitializeCriticalSection.
struct CRITICAL_SECTION {
    void* LockObject;
    DWORD OwnerThread;
    DWORD LockCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Mutexes. Named ones are shared by the processes of one device root; a name
// that already existed gives a handle with last error ERROR_ALREADY_EXISTS.
// Mutexes, events and mappings share one name space (names compare exactly).
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Events.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                   LPCWSTR name);
HANDLE OpenEvent(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Waits.
DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD timeoutMs);

// Threads.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// Interlocked operations on 32-bit values. Increment and Decrement return the
// new value; Exchange, CompareExchange and ExchangeAdd the old one.
inline LONG InterlockedIncrement(LONG volatile* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* p, LONG value) {
    return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG value) {
    return __atomic_fetch_add(p, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
