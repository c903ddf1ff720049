// A server that floods the device with text messages: the program keeps a
// bounded number of threads and memory, shows some of the texts, logs the ones
// it drops and goes on answering pulses.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"
#include "tests/program_runner.h"

#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"
#include "tools/testing/sanitizers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using ce::testing::FreshDevice;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using namespace e2e;

namespace {

// A field of /proc/<pid>/status ("Threads", "VmHWM" in KiB); -1 when absent.
long ProcStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

TEST(TextBurstTest, TenThousandTextsKeepThreadsAndMemoryBoundedAndThePulseIsEchoed) {
    FreshDevice device("100");
    // Each box counts down 60000 device seconds (10 host minutes): none of
    // them closes while the test runs.
    TestServer server({"expect:22,burst:10000:27:style=64:timeout=60000:text=Burst:@flags=2,"
                       "pulse,expect:3:600,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_EQ(Cedev("init '" + device.Root().string() + "'"), 0);
    PlaceBootstrapFile("[Connection]\r\nDeploySvr1=" + server.Address() +
                       "\r\n[Comm]\r\nBroadcast=0\r\n[Info]\r\nSiteName=Harbour\r\nMethod=87\r\n");
    Program run({});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 3).empty(); },
                               std::chrono::seconds(300)))
        << server.Errors();
    long threads = ProcStatus(run.Pid(), "Threads");
    long peakKiB = ProcStatus(run.Pid(), "VmHWM");
    run.Stop();
    EXPECT_GT(threads, 0);
    EXPECT_LE(threads, 16);
    EXPECT_GT(peakKiB, 0);
    // AddressSanitizer's quarantine keeps freed memory: no bound there.
    if (!kUnderAddressSanitizer) {
        EXPECT_LE(peakKiB, 48 * 1024);
    }

    Events all = server.Read();
    EXPECT_EQ(FramesOf(all, 27, "sent").size(), 10000u);
    Events echoes = FramesOf(all, 3);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0].Int("seq"), FramesOf(all, 3, "sent")[0].Int("seq"));
    // The log is trimmed as it grows: the drops show, not every one of them.
    EXPECT_FALSE(
        LinesWith(ReadLog(device), "SCC::Message: 64 texts waiting, dropped: Burst").empty());
}

} // namespace
