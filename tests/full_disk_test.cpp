// The program on a device whose storage is full: against the enrolment
// scenario it fails what it cannot write, never ending by a signal, and the
// next start with space completes the enrolment.
#include "tests/bootstrap_device.h"
#include "tests/enrolment_server.h"
#include "tests/log_lines.h"
#include "tests/program_runner.h"

#include "ce/testing/clock_scale.h"
#include "ce/testing/small_volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using dsserver_test::Events;
using dsserver_test::FramesOf;
using namespace e2e;

namespace {

namespace fs = std::filesystem;

// What the device root holds free when the program starts: from nothing at
// all to room for the first connection but not for the downloads.
const unsigned long long kFreeAtStart[] = {0, 96 * 1024, 384 * 1024};

TEST(FullDiskTest, RunsOnSmallVolumes) {
    if (!ce::testing::SmallVolume().empty()) GTEST_SKIP() << "a small volume's own run";
    for (unsigned long long free : kFreeAtStart) {
        SCOPED_TRACE(free);
        ::setenv("TAGSTAGE_FREE_AT_START", std::to_string(free).c_str(), 1);
        std::string output;
        int status = ce::testing::RerunOnSmallVolume("FullDiskOnASmallVolume.*", "64M", &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    ::unsetenv("TAGSTAGE_FREE_AT_START");
}

TEST(FullDiskOnASmallVolume, NoWriteEndsTheProgramAndTheNextStartWithSpaceEnrols) {
    if (ce::testing::SmallVolume().empty()) GTEST_SKIP() << "runs on a small volume";
    const char* freeText = std::getenv("TAGSTAGE_FREE_AT_START");
    unsigned long long free = freeText ? std::stoull(freeText) : 0;
    ce::testing::SmallVolumeDevice device;
    ::setenv("TAGSTAGE_CLOCK_SCALE", "100", 1);
    ce::testing::SetClockScale("100");
    // The servers' files are not on the device's volume.
    char tmpl[] = "/tmp/tagstage-ds-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path work = tmpl;
    std::string port;
    {
        EnrolmentServer server(work / "full");
        ASSERT_TRUE(server.Started()) << server.Errors();
        port = server.Address().substr(server.Address().rfind(':') + 1);
        ASSERT_EQ(Cedev("init '" + device.Root().string() + "'"), 0);
        PlaceBootstrapFile("[Connection]\r\nDeploySvr1=" + server.Address() +
                           "\r\n[Comm]\r\nBroadcast=0\r\n[Device]\r\nDeviceClass=Demo\r\n"
                           "[Info]\r\nSiteName=Demo site\r\nMethod=87\r\n");
        InstallResourceLibraries();
        ce::testing::FillVolume(device.Filler(), free);

        Program full({});
        ASSERT_TRUE(full.Started());
        // Either the passes of the connection loop go on, failing what they
        // cannot store, or start-up ends the program when it cannot write
        // the bootstrap settings: never a signal.
        full.WaitFor([&] { return FramesOf(server.Read(), -1, "accept").size() >= 4; },
                     std::chrono::seconds(240));
        int code = full.Wait(std::chrono::seconds(0));
        EXPECT_NE(code, -999) << "the program was ended by a signal\n" << server.Errors();
    }

    // With space again, the scenario from its start on the same address.
    fs::remove(device.Filler());
    EnrolmentServer server(work / "space", {"--port", port});
    ASSERT_TRUE(server.Started()) << server.Errors();
    Program run({});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(std::chrono::seconds(240)), 0) << server.Errors();
    fs::path agent = device.Fs() / "Program Files" / "Fleetwarden" / "agent.bin";
    EXPECT_TRUE(fs::exists(agent) && fs::file_size(agent) == 64u * 1024);
    EXPECT_TRUE(fs::exists(device.Fs() / "Windows" / "Startup" / "Linkstarter.exe"));
    EXPECT_EQ(LinesWith(ReadLog(device.Fs() / "EnrolAgent.log"),
                        "Agent was installed, starting to quit...")
                  .size(),
              1u);
    fs::remove_all(work);
}

} // namespace
