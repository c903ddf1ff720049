// The device clock: tick count, sleeps and timed waits, wall time and FILETIME
// conversions all run on one clock that TAGSTAGE_CLOCK_SCALE speeds up.
#pragma once

#include "ce/runtime/types.h"

#include <chrono>
#include <cstdint>

DWORD GetTickCount();
// Declared here as it runs on the device clock; it lives with the waits.
void Sleep(DWORD milliseconds);

void GetSystemTime(LPSYSTEMTIME systemTime);
void GetLocalTime(LPSYSTEMTIME localTime);
// Move the device clock's offset (kept in profile.ini), never the host's clock.
BOOL SetSystemTime(const SYSTEMTIME* systemTime);
BOOL SetLocalTime(const SYSTEMTIME* localTime);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace ce {

// TAGSTAGE_CLOCK_SCALE (default 1): device time runs this many times faster
// than the host's. Read once per process, on the first reading of the clock;
// tests change it with ce::testing::SetClockScale (ce/testing/clock_scale.h).
double ClockScale();

// The device's monotonic clock in milliseconds (GetTickCount before the wrap).
std::uint64_t DeviceNowMs();

// The host time that a device interval takes at the current scale.
std::chrono::nanoseconds HostDuration(std::uint64_t deviceMs);

// Device UTC as a 64-bit FILETIME value (100 ns since 1601-01-01).
std::uint64_t DeviceUtcNow();

// Local time minus UTC in minutes, from profile.ini [Clock] LocalOffsetMinutes.
long long LocalOffsetMinutes();

// FILETIME <-> 64-bit value.
inline std::uint64_t FileTimeValue(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME FileTimeFromValue(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

} // namespace ce
