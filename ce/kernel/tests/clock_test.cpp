#include "ce/ce.h"
#include "ce/testing/clock_scale.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

struct KnownTime {
    SYSTEMTIME st; // wDayOfWeek as the conversion must give it
    std::uint64_t value;
};

const KnownTime kKnownTimes[] = {
    {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
    {{1601, 3, 4, 1, 0, 0, 0, 0}, 50976000000000ull},
    {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
    {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
    {{2024, 12, 2, 31, 23, 59, 59, 999}, 133801631999990000ull},
    {{2100, 3, 1, 1, 0, 0, 0, 0}, 157520160000000000ull},
};

TEST(FileTime, ConvertsKnownValuesBothWays) {
    for (const auto& k : kKnownTimes) {
        SCOPED_TRACE(k.st.wYear);
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&k.st, &ft));
        EXPECT_EQ(ce::FileTimeValue(ft), k.value);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, k.st.wYear);
        EXPECT_EQ(back.wMonth, k.st.wMonth);
        EXPECT_EQ(back.wDay, k.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, k.st.wDayOfWeek);
        EXPECT_EQ(back.wHour, k.st.wHour);
        EXPECT_EQ(back.wMinute, k.st.wMinute);
        EXPECT_EQ(back.wSecond, k.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, k.st.wMilliseconds);
    }
}

TEST(FileTime, RejectsImpossibleDates) {
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2100, 2, 0, 29, 0, 0, 0, 0},   {2024, 13, 0, 1, 0, 0, 0, 0},
        {2024, 0, 0, 1, 0, 0, 0, 0},  {2024, 4, 0, 31, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0},
        {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const auto& st : bad) {
        FILETIME ft{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft))
            << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME leap{2000, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    FILETIME negative{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(FileTime, CompareOrdersByValue) {
    FILETIME a{0xFFFFFFFFu, 1}, b{0, 2};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(DeviceClock, ScaleSpeedsUpSleepsAndWaits) {
    ce::testing::FreshDevice device("1000");
    EXPECT_EQ(ce::ClockScale(), 1000.0);
    DWORD t0 = GetTickCount();
    std::uint64_t m0 = ce::DeviceNowMs();
    FILETIME f0{};
    GetSystemTimeAsFileTime(&f0);
    Sleep(30000);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - t0), 30000u);
    EXPECT_GE(ce::DeviceNowMs() - m0, 30000u);
    FILETIME f1{};
    GetSystemTimeAsFileTime(&f1); // wall time runs on the same clock
    EXPECT_GE(ce::FileTimeValue(f1) - ce::FileTimeValue(f0), 30000ull * 10000);
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    DWORD t1 = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 20000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - t1), 20000u);
    CloseHandle(e);
    ce::testing::SetClockScale("1");
    std::uint64_t before = ce::DeviceNowMs();
    EXPECT_EQ(ce::ClockScale(), 1.0);
    EXPECT_GE(ce::DeviceNowMs(), before); // a new scale keeps the clock continuous
}

TEST(DeviceClock, ReadsTheScaleOnceAndTakesNewOnesOnlyFromTheTestCall) {
    ce::testing::FreshDevice device("1000");
    EXPECT_STREQ(std::getenv("TAGSTAGE_CLOCK_SCALE"), "1000"); // for child processes
    DWORD t0 = GetTickCount();
    ::setenv("TAGSTAGE_CLOCK_SCALE", "1", 1);
    EXPECT_EQ(ce::ClockScale(), 1000.0);
    EXPECT_EQ(ce::HostDuration(30000), std::chrono::milliseconds(30));
    Sleep(30000); // 30 ms of the host at the scale kept
    DWORD t1 = GetTickCount();
    EXPECT_GE(static_cast<DWORD>(t1 - t0), 30000u);

    std::uint64_t before = ce::DeviceNowMs();
    ce::testing::SetClockScale("250");
    EXPECT_EQ(ce::ClockScale(), 250.0);
    EXPECT_EQ(ce::HostDuration(30000), std::chrono::milliseconds(120));
    EXPECT_GE(ce::DeviceNowMs(), before); // continuous across the change
    EXPECT_STREQ(std::getenv("TAGSTAGE_CLOCK_SCALE"), "1");
    ce::testing::SetClockScale("nonsense");
    EXPECT_EQ(ce::ClockScale(), 1.0);
}

TEST(DeviceClock, AHeldClockStandsStillUntilReleased) {
    ce::testing::FreshDevice device("1000");
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t held = 0;
    {
        ce::testing::HeldClock hold;
        held = ce::DeviceNowMs();
        EXPECT_EQ(ce::HostDuration(0), std::chrono::nanoseconds(0));
        EXPECT_GT(ce::HostDuration(1), std::chrono::hours(24)); // a wait outlasts any host
        // A timed wait still ends when its event comes.
        std::thread setter([e] { SetEvent(e); });
        EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
        setter.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // 20 s of the device
        EXPECT_EQ(ce::DeviceNowMs(), held);
        // A new scale waits for the release.
        ce::testing::SetClockScale("250");
        EXPECT_EQ(ce::ClockScale(), 0.0);
        EXPECT_EQ(ce::DeviceNowMs(), held);
    }
    EXPECT_EQ(ce::ClockScale(), 250.0);
    EXPECT_GE(ce::DeviceNowMs(), held); // on from where it stood
    CloseHandle(e);
}

TEST(DeviceClock, SettingTheTimeMovesOnlyTheDeviceClock) {
    ce::testing::FreshDevice device;
    ce::ProfileSet("Clock", "LocalOffsetMinutes", "120");
    SYSTEMTIME wanted{2030, 6, 0, 15, 8, 30, 0, 0};
    ASSERT_TRUE(SetLocalTime(&wanted));
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_EQ(local.wYear, 2030);
    EXPECT_EQ(local.wMonth, 6);
    EXPECT_EQ(local.wDay, 15);
    EXPECT_EQ(local.wDayOfWeek, 6); // a Saturday
    EXPECT_EQ(local.wHour, 8);
    EXPECT_EQ(utc.wHour, 6);
    EXPECT_NE(ce::ProfileGet("Clock", "SystemOffsetMs"), "");
    EXPECT_NE(ce::JournalRead().find("SetLocalTime 2030-06-15 08:30:00.000"), std::string::npos);
    time_t host = ::time(nullptr);
    EXPECT_LT(gmtime(&host)->tm_year + 1900, 2030);

    FILETIME u{}, l{}, u2{};
    SystemTimeToFileTime(&wanted, &u);
    FileTimeToLocalFileTime(&u, &l);
    EXPECT_EQ(ce::FileTimeValue(l) - ce::FileTimeValue(u), 120ull * 60 * 10000000);
    LocalFileTimeToFileTime(&l, &u2);
    EXPECT_EQ(ce::FileTimeValue(u2), ce::FileTimeValue(u));

    SYSTEMTIME bad{2030, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_FALSE(SetSystemTime(&bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DeviceClock, TheOffsetBelongsToTheDeviceRoot) {
    ce::testing::FreshDevice device;
    SYSTEMTIME host{};
    GetSystemTime(&host);
    {
        ce::testing::FreshDevice other;
        SYSTEMTIME future{2040, 1, 0, 1, 12, 0, 0, 0};
        SetSystemTime(&future);
        SYSTEMTIME now{};
        GetSystemTime(&now);
        EXPECT_EQ(now.wYear, 2040);
    }
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, host.wYear);
}

// Offsets beyond 10,000 years are clamped to it, with a journal line, so
// that no reading overflows.
TEST(DeviceClock, ExtremeProfileOffsetsAreClampedAndJournalled) {
    struct Case {
        const char* key;
        const char* value;
        int yearsAhead; // of the host's year: the clamp's 10,000 or -1 for 1601
        bool local;     // read through GetLocalTime
    } cases[] = {
        {"SystemOffsetMs", "930000000000000000", 10000, false},
        {"SystemOffsetMs", "-930000000000000000", -1, false},
        {"LocalOffsetMinutes", "20000000000", 10000, true},
        {"SystemOffsetMs", "9223372036854775807", 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        ce::testing::FreshDevice device;
        SYSTEMTIME host{};
        GetSystemTime(&host);
        ce::ProfileSet("Clock", c.key, c.value);
        SYSTEMTIME now{};
        if (c.local)
            GetLocalTime(&now);
        else
            GetSystemTime(&now);
        if (c.yearsAhead < 0)
            EXPECT_EQ(now.wYear, 1601);
        else
            EXPECT_NEAR(now.wYear, host.wYear + c.yearsAhead, 1);
        EXPECT_NE(ce::JournalRead().find(std::string("Clock: [Clock] ") + c.key + " " + c.value +
                                         " is out of range"),
                  std::string::npos)
            << ce::JournalRead();
    }
}

TEST(DeviceClock, PerformanceCounterAdvances) {
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000);
    QueryPerformanceCounter(&a);
    Sleep(5);
    QueryPerformanceCounter(&b);
    EXPECT_GT(b.QuadPart, a.QuadPart);
}

} // namespace
