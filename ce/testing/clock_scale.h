// Test-only: the device clock reads TAGSTAGE_CLOCK_SCALE once per process;
// tests that change the rate mid-run tell the running process through this.
#pragma once

namespace ce::testing {

// The clock runs `scale` times faster than the host's from now on (text as
// in TAGSTAGE_CLOCK_SCALE; null or bad text is 1). The device clock stays
// continuous. The environment is left alone.
void SetClockScale(const char* scale);

// Device time stands still from HoldClock until ReleaseClock, so that a rule
// that depends on elapsed time sees none pass however slow the host is. Timed
// waits last until what they wait for comes. Released, the clock goes on from
// where it stood at the scale it had.
void HoldClock();
void ReleaseClock();

// Holds the device clock for its lifetime.
class HeldClock {
  public:
    HeldClock() { HoldClock(); }
    ~HeldClock() { ReleaseClock(); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
};

} // namespace ce::testing
