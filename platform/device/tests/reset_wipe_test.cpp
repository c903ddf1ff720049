// The wipes: the volume control of the default class, the CN50's clean-boot
// file, the M3's control words and the ACE tool box.
#include "platform/device/tests/reset_fixture.h"

#include "ce/testing/host_file.h"

#include <cstring>
#include <fstream>
#include <unistd.h>

using namespace reset_testing;

namespace {

constexpr int kRestart = ce::kDeviceRestartExitCode;

} // namespace

TEST(ResetWipe, VolumeControlThenSoftOrHardReset) {
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        std::vector<std::string> journal;
        std::vector<std::string> errors;
        std::vector<std::string> output;
    } cases[] = {
        {"the control works: soft reset",
         {},
         {"DeviceIoControl \\VOL: 0x00071C80: ok", "KernelIoControl 0x0101003C: restart"},
         {},
         {}},
        {"the control fails: hard reset",
         {{"Reset", "VOL.00071C80", "31"}},
         {"DeviceIoControl \\VOL: 0x00071C80: error 31", "CleanBoot (COREDLL #615): ok",
          "KernelIoControl 0x0101003C: restart"},
         {"ERROR: WM5DeviceSpecific::WipeReset DeviceIoControl failed. ErrorCode [31]"},
         {}},
        {"the volume does not open: the legacy cold reset",
         {{"Reset", "VOL.Open", "55"}},
         {"CleanBoot (COREDLL #615): ok", "KernelIoControl 0x0101003C: restart"},
         {"ERROR: WM5DeviceSpecific::WipeReset CreateFile[\\VOL:] failed. ErrorCode [55]"},
         {"ResetDevice 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice device(DeviceType::Type127, false);
        device.Set(c.settings);
        ResetRun run = device.Start(WipeResetType);
        EXPECT_EQ(run.exitCode, kRestart);
        EXPECT_EQ(run.journal, c.journal);
        EXPECT_EQ(run.output, c.output);
        for (const std::string& e : c.errors)
            EXPECT_NE(std::find(run.log.begin(), run.log.end(), e), run.log.end()) << e;
    }
}

TEST(ResetWipe, Cn50WritesTheCleanBootFileAndDoesNotRestart) {
    ResetDevice device(DeviceType::IntermecCN50, false);
    device.Install({{"ITC50.dll", "Windows/ITC50.dll"}});
    std::filesystem::create_directories(device.Device().Fs() / "SmartSystems" / "SSConfigDir");
    ResetRun run = device.Start(WipeResetType);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::vector<std::string>{"ResetDevice 1"});
    EXPECT_TRUE(run.journal.empty());
    EXPECT_EQ(ce::testing::ReadHostFile(device.Device().Fs() / "SmartSystems" / "SSConfigDir" /
                                        "CleanBoot.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DevInfo Action=\"Set\"><Subsystem "
              "Name=\"SS_Client\">\t<Group Name=\"Command\">\t\t<Field "
              "Name=\"Boot\">Clean</Field>\t</Group></Subsystem></DevInfo>");
    EXPECT_EQ(run.log.back(), "EVENT: LEAVE [Reset :IntermecCN50DeviceSpecific::WipeReset][2]");
}

TEST(ResetWipe, M3WritesItsControlWordsBeforeTheReset) {
    ResetDevice device(DeviceType::M3, false);
    device.Install({{"CEDDK.DLL", "Windows/CEDDK.DLL"}});
    ResetRun run = device.Start(WipeResetType);
    EXPECT_EQ(run.exitCode, kRestart);
    EXPECT_EQ(run.journal,
              (std::vector<std::string>{"CEDDK.DLL MmMapIoSpace(0xA01FF000, 128, 0): 1",
                                        "KernelIoControl 0x0101003C: restart"}));
    std::string block = ce::testing::ReadHostFile(device.Device().Root() / "iospace-A01FF000.bin");
    ASSERT_EQ(block.size(), 128u);
    auto word = [&](size_t at) {
        DWORD v = 0;
        std::memcpy(&v, block.data() + at, sizeof v);
        return v;
    };
    EXPECT_EQ(word(80), 0x87654321u);
    EXPECT_EQ(word(84), 1u);
    EXPECT_EQ(word(76), 1u);
}

TEST(ResetWipe, AceStartsItsToolBox) {
    ResetDevice device(DeviceType::AceCe, false);
    std::filesystem::path tool = device.Device().Fs() / "Flashdisk" / "system" / "CEToolBox.exe";
    std::filesystem::create_directories(tool.parent_path());
    // The tool writes its argument, then tells the test it is done through a
    // second file, so the test reads a finished file.
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.args\"\nmv \"$0.args\" \"$0.done\"\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ResetRun run = device.Start(HardResetType);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::vector<std::string>{"ResetDevice 1"});
    EXPECT_EQ(run.journal, std::vector<std::string>{
                               "CreateProcess \\Flashdisk\\system\\CEToolBox.exe -watchdogclean"});
    std::filesystem::path done = tool;
    done += ".done";
    // The tool runs on after the child ended: wait for its file.
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i)
        ::usleep(10000);
    EXPECT_EQ(ce::testing::ReadHostFile(done), "-watchdogclean");
}
