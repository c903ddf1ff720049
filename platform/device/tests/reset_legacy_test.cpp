// The legacy reset procedure on its own: the Intermec, LXE and OEM-text
// branches, soft and hard, the types it refuses, and its result when no reset
// call succeeds.
#include "platform/device/tests/reset_fixture.h"

using namespace reset_testing;

namespace {

constexpr int kRestart = ce::kDeviceRestartExitCode;

// Every platform reset call returns instead of restarting.
const std::vector<Setting> kAllReturn = {
    {"Reset", "KernelIoControl.0101003C", "ok"},      {"Reset", "KernelIoControl.010125CC", "ok"},
    {"Reset", "SetSystemPowerState.00800000", "ok"},  {"Reset", "SetSystemPowerState.reboot", "ok"},
    {"Reset", "SetSystemPowerState.resetcold", "ok"},
};

std::vector<Setting> With(std::vector<Setting> settings, std::vector<Setting> more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

struct Case {
    const char* name;
    int type;
    bool hardReset;
    std::vector<Library> libraries;
    std::vector<Setting> settings;
    std::vector<std::string> journal;
    std::vector<std::string> logAfterStart; // the lines after the "executes" line
    std::string result;
    int exitCode;
};

std::vector<Case> Cases() {
    const Library itc{"ITC50.dll", "Windows/ITC50.dll"};
    const Library lxe{"LXEAPI.dll", "Windows/LXEAPI.dll"};
    static const std::string longOem = std::string(300, 'x') + "darvo";
    return {
        {"Intermec soft",
         0,
         false,
         {itc},
         {},
         {"ITC50.dll ITCWarmBoot(): restart"},
         {},
         "",
         kRestart},
        {"Intermec hard on a CV60",
         0,
         true,
         {itc},
         {{"ITC50.dll", "ITCGetDeviceType", "8"}},
         {"ITC50.dll ITCGetDeviceType(): 8", "ITC50.dll ITCWarmBoot(): restart"},
         {"ERROR: Intermec CV60 : using warm boot..."},
         "",
         kRestart},
        {"Intermec cold boot fails",
         0,
         true,
         {itc},
         {{"ITC50.dll", "ITCColdBoot", "5"}},
         {"ITC50.dll ITCGetDeviceType(): 0", "ITC50.dll ITCColdBoot(): 5"},
         {"ERROR: ResetDeviceOldMethod: no reset call succeeded [ITCColdBoot 5]"},
         "OldMethod 0",
         0},
        {"LXE soft on an MX9 warm-boots",
         124,
         false,
         {lxe},
         {},
         {"LXEAPI.dll LXEWarmBoot(): restart"},
         {"EVENT: LXE device : LXEAPI.dll loaded."},
         "",
         kRestart},
        {"LXE hard",
         126,
         true,
         {lxe},
         {{"LXEAPI.dll", "LXEBootClear", "1"}},
         {"LXEAPI.dll LXEBootClear(): 1"},
         {"EVENT: LXE device : LXEAPI.dll loaded.", "EVENT: LXE boot OK. bHardReset = 1"},
         "OldMethod 1",
         0},
        {"Darvo soft: the power states, then the HAL's reboot",
         0,
         false,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", "DARVO 9000"}}),
         {"SetSystemPowerState null 0x00800000 0x00001000: ok",
          "SetSystemPowerState \"Reboot\" 0x00000000 0x00001000: ok",
          "KernelIoControl 0x0101003C: ok"},
         {},
         "OldMethod 1",
         0},
        {"Darvo hard",
         0,
         true,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", "Darvo Orvel"}}),
         {"CleanBoot (COREDLL #615): ok",
          "SetSystemPowerState \"ResetCold\" 0x00000000 0x00001000: ok",
          "KernelIoControl 0x0101003C: ok"},
         {},
         "OldMethod 1",
         0},
        {"Quillfern family hard: the maker's control returns at once",
         0,
         true,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", "PalmCraft Devices X1"}}),
         {"KernelIoControl 0x010125CC: ok"},
         {},
         "OldMethod 1",
         0},
        {"Quillfern family hard: the control refused, the platform's calls follow",
         0,
         true,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", "Quillfern 2951"},
                           {"Reset", "KernelIoControl.010125CC", "50"}}),
         {"KernelIoControl 0x010125CC: error 50", "CleanBoot (COREDLL #615): ok",
          "KernelIoControl 0x0101003C: ok",
          "SetSystemPowerState \"ResetCold\" 0x00000000 0x00001000: ok"},
         {},
         "OldMethod 1",
         0},
        {"any other soft",
         0,
         false,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", "Acme"}}),
         {"KernelIoControl 0x0101003C: ok", "SetSystemPowerState null 0x00800000 0x00001000: ok",
          "SetSystemPowerState \"Reboot\" 0x00000000 0x00001000: ok"},
         {},
         "OldMethod 1",
         0},
        {"any other soft, the HAL's reboot restarts",
         0,
         false,
         {},
         {},
         {"KernelIoControl 0x0101003C: restart"},
         {},
         "",
         kRestart},
        {"every call refused: false, naming each",
         0,
         false,
         {},
         {{"Reset", "KernelIoControl.0101003C", "50"},
          {"Reset", "SetSystemPowerState.00800000", "5"},
          {"Reset", "SetSystemPowerState.reboot", "5"}},
         {"KernelIoControl 0x0101003C: error 50",
          "SetSystemPowerState null 0x00800000 0x00001000: error 5",
          "SetSystemPowerState \"Reboot\" 0x00000000 0x00001000: error 5"},
         {"ERROR: ResetDeviceOldMethod: no reset call succeeded [IOCTL_HAL_REBOOT "
          "50][SetSystemPowerState(POWER_STATE_RESET) 5][SetSystemPowerState(Reboot) 5]"},
         "OldMethod 0",
         0},
        // The query cuts the text at 259 characters: "darvo" beyond it is not read.
        {"a long OEM text is read only as far as it goes",
         0,
         false,
         {},
         With(kAllReturn, {{"Device", "OEMInfo", longOem.c_str()}}),
         {"KernelIoControl 0x0101003C: ok", "SetSystemPowerState null 0x00800000 0x00001000: ok",
          "SetSystemPowerState \"Reboot\" 0x00000000 0x00001000: ok"},
         {},
         "OldMethod 1",
         0},
        {"111 is refused", 111, true, {}, {}, {}, {}, "OldMethod 0", 0},
        {"112 is refused", 112, false, {}, {}, {}, {}, "OldMethod 0", 0},
    };
}

} // namespace

TEST(ResetLegacy, EachBranchMakesItsCallsAndReportsTheirOutcome) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ResetDevice device(c.type, false);
        device.Install(c.libraries);
        device.Set(c.settings);
        ResetRun run = device.Start(c.hardReset ? 1 : 0, "old");
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.result.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.result});
        EXPECT_EQ(run.journal, c.journal);
        std::vector<std::string> expected = {"ERROR: ResetDevice old method executes:DeviceId[" +
                                             std::to_string(c.type) + "], IsWm[0]"};
        expected.insert(expected.end(), c.logAfterStart.begin(), c.logAfterStart.end());
        EXPECT_EQ(run.log, expected);
    }
}
