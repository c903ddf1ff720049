// Waits that poll host descriptors themselves. An area whose objects are
// signalled from host descriptors (the WinSock events) lends the wait a poll
// of those descriptors, so that a waiting thread wakes straight from the host
// rather than from another thread that noticed the descriptors first.
#pragma once

#include <chrono>
#include <cstdint>

namespace ce {

class Waitable;

// A descriptor that turns readable when any object of the process changes
// state (what wakes a sleeping wait), armed between Enter and Leave. Each
// thread has its own.
class HostWaitGate {
  public:
    explicit HostWaitGate(std::uint64_t seen);
    HostWaitGate(const HostWaitGate&) = delete;
    HostWaitGate& operator=(const HostWaitGate&) = delete;
    ~HostWaitGate();
    // Arms the gate; false when an object may have changed since the wait
    // last looked at them, or the gate cannot be made (the wait then looks
    // again, or sleeps, without polling).
    bool Enter();
    int Fd() const { return fd_; }
    // Disarms the gate; `readable` says the poll saw it readable.
    void Leave(bool readable);

  private:
    std::uint64_t seen_;
    int fd_;
    bool armed_ = false;
};

class HostPollSource {
  public:
    // Polls the host descriptors tied to any of `objects` until one is ready,
    // the gate turns readable or `limit` passes, and records what they
    // report (signalling their objects). False when none of the objects is
    // tied to a descriptor: the wait sleeps as usual.
    virtual bool Poll(Waitable* const* objects, int count, HostWaitGate& gate,
                      std::chrono::nanoseconds limit) = 0;
    // Called by a thread as it begins a wait or yields: what the source put
    // off until the thread would wait is done now.
    virtual void BeforeWait() {}

  protected:
    ~HostPollSource() = default;
};

// The one source of the process (set once, by the area that owns it).
void SetHostPollSource(HostPollSource* source);

} // namespace ce
