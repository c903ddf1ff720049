#include "ce/kernel/clock.h"

#include "ce/device/root.h"
#include "ce/kernel/kernel.h"
#include "ce/runtime/errors.h"
#include "ce/testing/clock_scale.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull; // 1970-01-01 in 100 ns units

std::int64_t HostMonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::uint64_t HostUtcFileTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

double ParseScale(const std::string& text) {
    if (text.empty()) return 1.0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end != 0 || !(v > 0.0) || v > 1e6) return 1.0;
    return v;
}

// The device clock: device ns = anchor + host ns elapsed since the host anchor
// times the scale. The first anchor is the host's uptime, so that at scale 1
// every process of the device sees the same tick count. The scale comes from
// TAGSTAGE_CLOCK_SCALE once, on the first reading, under the lock: the
// environment is not read again, as reading it while another thread sets it
// is undefined and every tick would pay for it.
struct DeviceClock {
    std::mutex lock;
    bool started = false;
    double scale = 1.0;
    std::int64_t hostAnchorNs = 0;
    std::int64_t deviceAnchorNs = 0;
    std::int64_t deviceStartNs = 0; // device ns when the wall anchor was taken
    std::uint64_t wallStart = 0;    // host UTC then, as FILETIME
    bool held = false;
    double heldScale = 1.0; // the scale before the hold

    // Under lock.
    std::int64_t NowLocked() {
        std::int64_t host = HostMonotonicNs();
        if (!started) {
            started = true;
            const char* env = std::getenv("TAGSTAGE_CLOCK_SCALE");
            scale = ParseScale(env ? env : "");
            hostAnchorNs = host;
            deviceAnchorNs = host;
            deviceStartNs = host;
            wallStart = HostUtcFileTime();
            return host;
        }
        return deviceAnchorNs + static_cast<std::int64_t>((host - hostAnchorNs) * scale);
    }

    std::int64_t NowNs() {
        std::lock_guard<std::mutex> guard(lock);
        return NowLocked();
    }

    // A new scale from now on; the device clock stays continuous.
    void SetScale(double value) {
        std::lock_guard<std::mutex> guard(lock);
        SetScaleLocked(value);
    }
    void SetScaleLocked(double value) {
        NowLocked(); // the first reading takes the anchors
        std::int64_t host = HostMonotonicNs();
        deviceAnchorNs += static_cast<std::int64_t>((host - hostAnchorNs) * scale);
        hostAnchorNs = host;
        scale = value;
    }

    // Scale 0 holds the device clock; the running scale comes back on release.
    void Hold(bool hold) {
        std::lock_guard<std::mutex> guard(lock);
        NowLocked();
        if (hold == held) return;
        held = hold;
        if (hold) heldScale = scale;
        SetScaleLocked(hold ? 0.0 : heldScale);
    }

    // A scale asked for during a hold takes effect on release.
    void SetRunningScale(double value) {
        std::lock_guard<std::mutex> guard(lock);
        if (held) {
            heldScale = value;
            return;
        }
        SetScaleLocked(value);
    }

    double Scale() {
        std::lock_guard<std::mutex> guard(lock);
        NowLocked(); // the first reading takes the scale
        return scale;
    }

    // Device UTC before the offset of profile.ini.
    std::uint64_t RawUtc() {
        std::lock_guard<std::mutex> guard(lock);
        std::int64_t now = NowLocked();
        return wallStart + static_cast<std::uint64_t>((now - deviceStartNs) / 100);
    }
};

DeviceClock& TheClock() {
    static DeviceClock* clock = new DeviceClock; // used until exit, also from static teardown
    return *clock;
}

// How far the [Clock] keys may move the device clock from the host's:
// 10,000 years, so that every sum of the host time and both offsets stays
// well inside 64-bit FILETIME arithmetic.
constexpr long long kMaxOffsetMs = 10000LL * 36525 / 100 * 24 * 3600 * 1000;

// value within -limit..limit; a value outside is clamped, with a line in
// the journal.
long long Bounded(const char* key, long long value, long long limit) {
    if (value >= -limit && value <= limit) return value;
    long long bounded = value < 0 ? -limit : limit;
    char line[160];
    std::snprintf(line, sizeof line, "Clock: [Clock] %s %lld is out of range, using %lld", key,
                  value, bounded);
    ce::JournalWrite(line);
    return bounded;
}

// The [Clock] keys, cached until profile.ini changes.
struct ClockSettings {
    long long systemOffsetMs = 0;
    long long localOffsetMinutes = 0;
};

ClockSettings Settings() {
    static std::mutex lock;
    static std::string cachedPath;
    static struct timespec cachedTime {};
    static off_t cachedSize = -1;
    static ClockSettings cached;
    const std::string& path = ce::DeviceProfileText();
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(lock);
    if (!exists) {
        cachedPath.clear();
        return ClockSettings{};
    }
    if (path == cachedPath && st.st_size == cachedSize && st.st_mtim.tv_sec == cachedTime.tv_sec &&
        st.st_mtim.tv_nsec == cachedTime.tv_nsec)
        return cached;
    cached.systemOffsetMs =
        Bounded("SystemOffsetMs", ce::ProfileGetInt("Clock", "SystemOffsetMs", 0), kMaxOffsetMs);
    cached.localOffsetMinutes =
        Bounded("LocalOffsetMinutes", ce::ProfileGetInt("Clock", "LocalOffsetMinutes", 0),
                kMaxOffsetMs / 60000);
    cachedPath = path;
    cachedSize = st.st_size;
    cachedTime = st.st_mtim;
    return cached;
}

std::int64_t LocalOffset100ns(const ClockSettings& settings) {
    return settings.localOffsetMinutes * 60 * 10000000ll;
}

std::int64_t LocalOffset100ns() {
    return LocalOffset100ns(Settings());
}

// Device UTC with the system offset of `settings`.
std::uint64_t UtcWith(const ClockSettings& settings) {
    std::int64_t utc = static_cast<std::int64_t>(TheClock().RawUtc()) +
                       static_cast<std::int64_t>(settings.systemOffsetMs) * 10000;
    return utc < 0 ? 0 : static_cast<std::uint64_t>(utc); // not before 1601
}

void Journal(const char* what, const SYSTEMTIME& t) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %04u-%02u-%02u %02u:%02u:%02u.%03u", what, t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    ce::JournalWrite(line);
}

// Moves the device clock so that UTC now reads `target`.
BOOL SetDeviceUtc(std::uint64_t target) {
    std::int64_t raw = static_cast<std::int64_t>(TheClock().RawUtc());
    std::int64_t diff = static_cast<std::int64_t>(target) - raw;
    long long offsetMs = (diff + (diff < 0 ? -5000 : 5000)) / 10000; // to the nearest ms
    ce::ProfileSet("Clock", "SystemOffsetMs", std::to_string(offsetMs));
    return TRUE;
}

} // namespace

namespace ce {

double ClockScale() {
    return TheClock().Scale();
}

namespace testing {

// Each change of the rate wakes this process's timed waits, so that they
// measure what is left of them at the new rate (a wait begun on a held clock
// would otherwise sleep its longest stretch first).
void SetClockScale(const char* scale) {
    TheClock().SetRunningScale(ParseScale(scale ? scale : ""));
    NotifyWaiters();
}

void HoldClock() {
    TheClock().Hold(true);
    NotifyWaiters();
}

void ReleaseClock() {
    TheClock().Hold(false);
    NotifyWaiters();
}

} // namespace testing

std::uint64_t DeviceNowMs() {
    return static_cast<std::uint64_t>(TheClock().NowNs() / 1000000);
}

std::chrono::nanoseconds HostDuration(std::uint64_t deviceMs) {
    if (deviceMs == 0) return std::chrono::nanoseconds(0);
    double scale = ClockScale();
    // A held clock (scale 0) makes every wait as long as the cap.
    double ns = scale > 0.0 ? static_cast<double>(deviceMs) * 1e6 / scale : 1e17;
    if (ns > 1e17) ns = 1e17; // about three years: plenty for a wait that is re-checked
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t DeviceUtcNow() {
    return UtcWith(Settings());
}

long long LocalOffsetMinutes() {
    return Settings().localOffsetMinutes;
}

} // namespace ce

DWORD GetTickCount() {
    return static_cast<DWORD>(ce::DeviceNowMs());
}

void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
    if (fileTime) *fileTime = ce::FileTimeFromValue(ce::DeviceUtcNow());
}

void GetSystemTime(LPSYSTEMTIME systemTime) {
    if (!systemTime) return;
    FILETIME ft = ce::FileTimeFromValue(ce::DeviceUtcNow());
    FileTimeToSystemTime(&ft, systemTime);
}

void GetLocalTime(LPSYSTEMTIME localTime) {
    if (!localTime) return;
    // One look at profile.ini gives both offsets.
    ClockSettings settings = Settings();
    FILETIME ft = ce::FileTimeFromValue(UtcWith(settings) + LocalOffset100ns(settings));
    FileTimeToSystemTime(&ft, localTime);
}

BOOL SetSystemTime(const SYSTEMTIME* systemTime) {
    FILETIME ft{};
    if (!systemTime || !SystemTimeToFileTime(systemTime, &ft)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Journal("SetSystemTime", *systemTime);
    return SetDeviceUtc(ce::FileTimeValue(ft));
}

BOOL SetLocalTime(const SYSTEMTIME* localTime) {
    FILETIME ft{};
    if (!localTime || !SystemTimeToFileTime(localTime, &ft)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Journal("SetLocalTime", *localTime);
    return SetDeviceUtc(ce::FileTimeValue(ft) - LocalOffset100ns());
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = ce::FileTimeFromValue(ce::FileTimeValue(*fileTime) + LocalOffset100ns());
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = ce::FileTimeFromValue(ce::FileTimeValue(*localFileTime) - LocalOffset100ns());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 1000000; // microseconds of the device clock
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = TheClock().NowNs() / 1000;
    return TRUE;
}
