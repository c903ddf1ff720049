// Test-only: the device clock reads TAGSTAGE_CLOCK_SCALE once per process;
// tests that change the rate mid-run tell the running process through this.
#pragma once

namespace ce::testing {

// The clock runs `scale` times faster than the host's from now on (text as
// in TAGSTAGE_CLOCK_SCALE; null or bad text is 1). The device clock stays
// continuous. The environment is left alone.
void SetClockScale(const char* scale);

} // namespace ce::testing
