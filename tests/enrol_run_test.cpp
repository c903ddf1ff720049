// A whole enrolment run of the real program on a fresh device.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

// Passes of the connection loop that found no server (DEBUG lines on).
size_t Passes(const FreshDevice& device) {
    return LinesWith(ReadLog(device), kPass).size();
}

void SetBattSuspendTimeout(DWORD seconds) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                             u"System\\CurrentControlSet\\Control\\Power\\Timeouts", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueEx(key, u"BattSuspendTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                  sizeof(seconds));
    RegCloseKey(key);
}

TEST(EnrolRunTest, FreshDeviceLogsItsAttemptsInTheLogLayout) {
    FreshDevice device("100");
    PlaceBootstrapFile();
    EnableDebugLog();
    Program run({});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor([&] { return Passes(device) >= 3; }));
    run.Stop();
    std::string text = ReadHostFile(LogFile(device));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (const LogLine& line : ReadLog(device))
        EXPECT_FALSE(line.level.empty()) << line.text;
    // The agent folder of a plain device and its download folder exist.
    EXPECT_TRUE(std::filesystem::is_directory(device.Fs() / "IPSM"));
}

TEST(EnrolRunTest, PassesWaitTenSecondsOfDeviceTimeOnAC) {
    FreshDevice device("100");
    PlaceBootstrapFile();
    EnableDebugLog();
    SetBattSuspendTimeout(120);
    ce::ProfileSet("Power", "ACLineStatus", "1");
    Program run({});
    ASSERT_TRUE(run.WaitFor([&] { return Passes(device) >= 6; }));
    run.Stop();
    std::vector<LogLine> lines = ReadLog(device);
    std::vector<LogLine> attempts = LinesWith(lines, kPass);
    // Every pass waits at least its ten seconds; on AC none waits for
    // suspension. (How much longer a pass takes depends on the host's load
    // on the fast clock, so the log line, not the gap, shows the long wait.)
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i].seconds - attempts[i - 1].seconds, 10.0) << i;
    EXPECT_EQ(LinesWith(lines, "Data Connections: 00000000").size(), 1u);
    EXPECT_TRUE(LinesWith(lines, "for suspension").empty());
}

TEST(EnrolRunTest, EveryFourthFailureOnBatteryWaitsForSuspension) {
    FreshDevice device("100");
    PlaceBootstrapFile();
    EnableDebugLog();
    SetBattSuspendTimeout(120);
    ce::ProfileSet("Power", "ACLineStatus", "0");
    Program run({});
    ASSERT_TRUE(run.WaitFor([&] { return Passes(device) >= 6; }));
    run.Stop();
    std::vector<LogLine> lines = ReadLog(device);
    std::vector<LogLine> attempts = LinesWith(lines, kPass);
    ASSERT_GE(attempts.size(), 6u);
    std::vector<LogLine> waits = LinesWith(lines, "Wait 180 seconds for suspension");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].level, "ERROR");
    // The one suspension wait falls between the fourth and the fifth pass.
    for (size_t i = 1; i < attempts.size(); ++i) {
        double gap = attempts[i].seconds - attempts[i - 1].seconds;
        EXPECT_GE(gap, i == 4 ? 180.0 : 10.0) << i;
        bool waited =
            waits[0].seconds > attempts[i - 1].seconds && waits[0].seconds < attempts[i].seconds;
        EXPECT_EQ(waited, i == 4) << i;
    }
}

TEST(EnrolRunTest, LongSuspendTimeOutsAreCutToAnHour) {
    FreshDevice device("1000");
    PlaceBootstrapFile();
    EnableDebugLog();
    SetBattSuspendTimeout(7200);
    ce::ProfileSet("Power", "ACLineStatus", "0");
    Program run({});
    ASSERT_TRUE(run.WaitFor([&] { return Passes(device) >= 4; }));
    ASSERT_TRUE(run.WaitFor([&] { return !LinesWith(ReadLog(device), "for suspension").empty(); }));
    run.Stop();
    EXPECT_EQ(LinesWith(ReadLog(device), "Wait 3660 seconds for suspension").size(), 1u);
}

TEST(EnrolRunTest, TheRunTrimsABigLogToItsLastLines) {
    FreshDevice device("1000");
    PlaceBootstrapFile();
    std::string filler;
    const std::string line =
        "2020/01/01 00:00:00.000(0x00000001): \tEVENT: " + std::string(53, 'f') +
        "\r\n"; // 100 bytes
    while (filler.size() < 900000)
        filler += line;
    {
        std::ofstream out(LogFile(device), std::ios::binary);
        out << filler;
    }
    Program run({});
    // The run writes on after the trim, quickly at this clock: the trim shows
    // as a file below the threshold, of which at most 200 KiB are old lines.
    ASSERT_TRUE(run.WaitFor([&] { return std::filesystem::file_size(LogFile(device)) < 819200; }));
    run.Stop();
    std::string text = ReadHostFile(LogFile(device));
    size_t old = 0;
    while (text.compare(old, line.size(), line) == 0)
        old += line.size();
    EXPECT_LE(old, 204800u);
    // The kept text starts at a line of the old file and every line is whole.
    EXPECT_EQ(text.substr(0, line.size()), line);
    for (const LogLine& l : ReadLog(device))
        EXPECT_FALSE(l.level.empty()) << l.text;
    EXPECT_FALSE(LinesWith(ReadLog(device), kAttempt).empty());
}

} // namespace
