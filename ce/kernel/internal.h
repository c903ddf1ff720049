// Private pieces shared by the kernel's files.
#pragma once

#include "ce/kernel/kernel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ce::detail {

// Thrown into a thread that TerminateThread marked, caught at its entry.
struct ThreadAbortUnwind {};
// Thrown by ExitThread in a thread of CreateThread, caught at its entry.
struct ThreadExitUnwind {
    DWORD code;
};

// What the stand-in knows about a thread it started.
struct ThreadRecord {
    std::atomic<DWORD> id{0};
    std::atomic<bool> abortRequested{false};
    std::atomic<bool> ended{false};     // the entry returned or unwound
    std::atomic<bool> signalled{false}; // waits on the handle succeed
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    std::atomic<DWORD> terminateCode{0};
};

// The count of NotifyWaiters calls so far, and a sleep that ends when it
// differs from `seen` or after `limit`: a waiter reads the count, checks
// its condition, and sleeps only while the count is unchanged.
std::uint64_t NotifyCount();
void SleepUntilNotified(std::uint64_t seen, std::chrono::nanoseconds limit);

// The record of the calling thread when CreateThread started it, else null.
ThreadRecord* CurrentThreadRecord();

// Mutexes owned by the calling thread are abandoned when it ends.
class OwnedMutex {
  public:
    virtual ~OwnedMutex() = default;
    virtual void AbandonBy(DWORD threadId) = 0;
};
void NoteOwned(const std::shared_ptr<OwnedMutex>& mutex);
void NoteReleased(const OwnedMutex* mutex);
// Abandons every mutex the calling thread still owns.
void AbandonOwnedMutexes();

// Critical sections entered by a thread of CreateThread, so that a terminated
// thread leaves the ones it still holds.
void NoteEntered(CRITICAL_SECTION* cs);
void NoteLeft(CRITICAL_SECTION* cs);
void LeaveEnteredSections();

} // namespace ce::detail
