// DevSpec::ResetDevice over the device types: which class is built, which
// reset calls reach the journal in which order, the log lines, the result and
// whether the legacy procedure runs next. Each case runs in a child process.
#include "platform/device/tests/reset_fixture.h"

using namespace reset_testing;

namespace {

constexpr int kRestart = ce::kDeviceRestartExitCode;

const char kHalRestart[] = "KernelIoControl 0x0101003C: restart";
const char kCleanBootOk[] = "CleanBoot (COREDLL #615): ok";

std::vector<std::string> Got(int type) {
    return {"EVENT: GetDevice: GetDeviceId [" + std::to_string(type) + "]"};
}

std::vector<std::string> OldLogic(const char* resetName, int type, bool pocketPC) {
    return {"ERROR: DevSpec::ResetDevice: Old logic is used to reset this device.",
            std::string("ERROR: Info: ResetType [") + resetName + "]",
            "ERROR: ResetDevice old method executes:DeviceId[" + std::to_string(type) + "], IsWm[" +
                (pocketPC ? "1" : "0") + "]"};
}

std::vector<std::string> FellBack(int type, bool pocketPC = false) {
    return {"EVENT: DevSpec::ResetDevice: dev->Reset return false. deviceId[" +
                std::to_string(type) + "]",
            "ERROR: ResetDevice old method executes:DeviceId[" + std::to_string(type) + "], IsWm[" +
                (pocketPC ? "1" : "0") + "]"};
}

struct Case {
    const char* name;
    int type;
    bool pocketPC;
    int resetType;
    std::vector<Library> libraries;
    std::vector<Setting> settings;
    std::vector<std::string> journal;
    std::vector<std::string> log;
    std::vector<std::string> output;
    int exitCode;
};

const Library kLxe{"LXEAPI.dll", "Windows/LXEAPI.dll"};
const Library kItc{"ITC50.dll", "Windows/ITC50.dll"};

std::vector<Case> Cases() {
    return {
        {"unknown on a Pocket PC: the HAL's reboot",
         0,
         true,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(0), Built("WM5DeviceSpecific")}),
         {},
         kRestart},
        {"unknown elsewhere: no class, the legacy reboot",
         0,
         false,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(0), OldLogic("SoftReset", 0, false)}),
         {"ResetDevice 0"},
         kRestart},
        {"111 is not reset", 111, false, 1, {}, {}, {}, Got(111), {"ResetDevice 1"}, 0},
        {"112 is not reset", 112, true, 0, {}, {}, {}, Got(112), {"ResetDevice 1"}, 0},
        {"123 on a Pocket PC: clean boot and reboot",
         123,
         true,
         1,
         {},
         {},
         {kCleanBootOk, kHalRestart},
         Join({Got(123), Built("WM5DeviceSpecific")}),
         {},
         kRestart},
        {"123 elsewhere: Janam",
         123,
         false,
         1,
         {{"RCM2API32.dll", "Windows/RCM2API32.dll"}},
         {},
         {"RCM2API32.dll RCM_Open(): 7", "RCM2API32.dll RCM_HardReset(7): restart"},
         Join({Got(123),
               Built("JanamDeviceSpecific"),
               {"EVENT: JanamDeviceSpecific::HardReset ok"}}),
         {},
         kRestart},
        {"124: a warm boot that returns falls back to the LXE branch",
         124,
         false,
         0,
         {kLxe},
         {{"LXEAPI.dll", "LXEWarmBoot", "1"}},
         {"LXEAPI.dll LXEWarmBoot(): 1", "LXEAPI.dll LXEWarmBoot(): 1"},
         Join({Got(124),
               Built("LxeMx9DeviceSpecific"),
               FellBack(124),
               {"EVENT: LXE device : LXEAPI.dll loaded.", "EVENT: LXE boot OK. bHardReset = 0"}}),
         {"ResetDevice 0", "OldMethod 1"},
         0},
        {"125: Tecton's warm boot reports false, the LXE branch boots",
         125,
         false,
         0,
         {kLxe},
         {{"LXEAPI.dll", "LXEWarmBoot", "1"}},
         {"LXEAPI.dll LXEWarmBoot(): 1", "LXEAPI.dll LXEBoot(): restart"},
         Join({Got(125),
               Built("LxeTectonDeviceSpecific"),
               FellBack(125),
               {"EVENT: LXE device : LXEAPI.dll loaded."}}),
         {"ResetDevice 0"},
         kRestart},
        {"126: LXE cold boot",
         126,
         false,
         1,
         {kLxe},
         {},
         {"LXEAPI.dll LXEBootClear(): restart"},
         Join({Got(126), Built("LxeDeviceSpecific")}),
         {},
         kRestart},
        {"127: Windows Mobile",
         127,
         false,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(127), Built("WM5DeviceSpecific")}),
         {},
         kRestart},
        {"128: Intermec warm boot",
         128,
         false,
         0,
         {kItc},
         {},
         {"ITC50.dll ITCWarmBoot(): restart"},
         Join({Got(128),
               Built("IntermecDeviceSpecific"),
               {"EVENT: ENTER [Reset :IntermecDeviceSpecific::SoftReset][0]"}}),
         {},
         kRestart},
        {"128: a CV60 warm boot that fails, then clean boot and reboot",
         128,
         false,
         1,
         {kItc},
         {{"ITC50.dll", "ITCGetDeviceType", "8"}, {"ITC50.dll", "ITCWarmBoot", "5"}},
         {"ITC50.dll ITCGetDeviceType(): 8", "ITC50.dll ITCWarmBoot(): 5", kCleanBootOk,
          kHalRestart},
         Join({Got(128),
               Built("IntermecDeviceSpecific"),
               {"EVENT: ENTER [Reset :IntermecDeviceSpecific::HardReset][1]",
                "ERROR: Intermec CV60 : using warm boot..."}}),
         {},
         kRestart},
        {"129: Orvel's control reports false, the legacy one returns at once",
         129,
         false,
         1,
         {},
         {{"Reset", "KernelIoControl.010125CC", "ok"}, {"Device", "OEMInfo", "Orvel XT"}},
         {"KernelIoControl 0x010125CC: ok", "KernelIoControl 0x010125CC: ok"},
         Join({Got(129), Built("OrvelDeviceSpecific"), FellBack(129)}),
         {"ResetDevice 0", "OldMethod 1"},
         0},
        {"129: no soft reset",
         129,
         false,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(129), Built("OrvelDeviceSpecific"), FellBack(129)}),
         {"ResetDevice 0"},
         kRestart},
        {"130: Darvo warm",
         130,
         false,
         0,
         {},
         {},
         {"KernelIoControl 0x0101280C in 01 00 00 00: ok",
          "SetSystemPowerState \"reboot\" 0x00000000 0x00000000: restart"},
         Join({Got(130), Built("DarvoDeviceSpecific")}),
         {},
         kRestart},
        {"142: Darvo cold",
         142,
         false,
         1,
         {},
         {},
         {"KernelIoControl 0x0101280C in 03 00 00 00: ok",
          "SetSystemPowerState \"coldreboot\" 0x00000000 0x00000000: restart"},
         Join({Got(142), Built("DarvoDeviceSpecific")}),
         {},
         kRestart},
        {"131 elsewhere: CipherLab",
         131,
         false,
         1,
         {{"9600CE_SYS.dll", "Windows/9600CE_SYS.dll"}},
         {},
         {"9600CE_SYS.dll SetSystemColdBoot(1, 0): restart"},
         Join({Got(131), Built("CipherLabDeviceSpecific")}),
         {},
         kRestart},
        {"131 on a Pocket PC: Windows Mobile",
         131,
         true,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(131), Built("WM5DeviceSpecific")}),
         {},
         kRestart},
        {"132: Windows Mobile hard",
         132,
         false,
         1,
         {},
         {},
         {kCleanBootOk, kHalRestart},
         Join({Got(132), Built("WM5DeviceSpecific")}),
         {},
         kRestart},
        {"134: 61QV wipe",
         134,
         false,
         2,
         {},
         {},
         {"KernelIoControl 0x010125D4: restart"},
         Join({Got(134), Built("QuillFern61QVDeviceSpecific")}),
         {},
         kRestart},
        {"136: SmartSystems cold boot",
         136,
         false,
         1,
         {{"ITCSSApi.dll", "Windows/ITCSSApi.dll"}},
         {},
         {"ITCSSApi.dll ITCSSSetW(\"<Subsystem Name=\"SS_Client\">\\r\\n<Group "
          "Name=\"Command\">\\r\\n<Field Name=\"Boot\">Cold</Field>\\r\\n</Group></"
          "Subsystem>\\r\\n\", 260, 3000): restart"},
         Join({Got(136),
               Built("IntermecSmartSystemSpecific"),
               {"EVENT: ENTER [Reset :IntermecSmartSystemSpecific::HardReset][1]"}}),
         {},
         kRestart},
        {"138: Casio full reset",
         138,
         false,
         1,
         {{"DirectClb.dll", "Windows/DirectClb.dll"}},
         {},
         {"DirectClb.dll CLBFullReset(): restart"},
         Join({Got(138),
               Built("CasioDeviceSpecific"),
               {"EVENT: ENTER [Reset :CasioDeviceSpecific::HardReset][1]"}}),
         {},
         kRestart},
        {"139: Micronet soft",
         139,
         false,
         0,
         {},
         {},
         {"SetSystemPowerState null 0x00800000 0x00001000: restart"},
         Join({Got(139),
               Built("MicronetDeviceSpecific"),
               {"EVENT: ENTER [Reset :MicronetDeviceSpecific::SoftReset][0]"}}),
         {},
         kRestart},
        {"139: Micronet hard",
         139,
         false,
         1,
         {},
         {},
         {"SetSystemPowerState null 0x00020000 0x00001000: restart"},
         Join({Got(139),
               Built("MicronetDeviceSpecific"),
               {"EVENT: ENTER [Reset :MicronetDeviceSpecific::HardReset][1]"}}),
         {},
         kRestart},
        {"140: Panasonic wipe is its cold reset",
         140,
         false,
         2,
         {{"jt_lib.dll", "Windows/jt_lib.dll"}},
         {},
         {"jt_lib.dll JT_ColdReset(): restart"},
         Join({Got(140),
               Built("PanasonicJTH300HTSpecific"),
               {"EVENT: ENTER [Reset :PanasonicJTH300HTSpecific::WipeReset][2]",
                "EVENT: ENTER [Reset :PanasonicJTH300HTSpecific::HardReset][1]"}}),
         {},
         kRestart},
        {"143: the system library from the flash disk",
         143,
         false,
         1,
         {{"System.dll", "Flash Disk/System.dll"}},
         {},
         {"System.dll SYSTEM_Cleanboot(1): 1", "System.dll SYSTEM_Reboot(): restart"},
         Join({Got(143),
               {"EVENT: ENTER [Reset :DefaultDeviceSpecific][0]",
                "ERROR: DefaultDeviceSpecific::DefaultDeviceSpecific Cannot load library "
                "[System.dll]",
                "EVENT: LEAVE [Reset :DefaultDeviceSpecific][0]"},
               Trace("Reset :M3OrangeSpecific"),
               {"EVENT: ENTER [Reset :M3OrangeSpecific::HardReset][1]"}}),
         {},
         kRestart},
        {"146 on a Pocket PC: Motorola clean boot",
         146,
         true,
         1,
         {{"AirBeam.dll", "Windows/AirBeam.dll"}},
         {},
         {"AirBeam.dll CleanBoot(): restart"},
         Join({Got(146), Built("MotorolaDeviceSpecific")}),
         {},
         kRestart},
        {"146 elsewhere: a warm restart that returns reports false",
         146,
         false,
         0,
         {{"AirBeam.dll", "Windows/AirBeam.dll"}},
         {{"AirBeam.dll", "WarmRestart", "0"}},
         {"AirBeam.dll ValidateReboot(4): 1", "AirBeam.dll WarmRestart(4): 0", kHalRestart},
         Join({Got(146),
               Built("MotorolaDeviceSpecific"),
               {"ERROR: MotorolaDeviceSpecific::SoftReset WarmRestart failed"},
               FellBack(146)}),
         {"ResetDevice 0"},
         kRestart},
        {"145 has no class: the legacy LXE branch",
         145,
         true,
         0,
         {kLxe},
         {},
         {"LXEAPI.dll LXEBoot(): restart"},
         Join({Got(145),
               OldLogic("SoftReset", 145, true),
               {"EVENT: LXE device : LXEAPI.dll loaded."}}),
         {"ResetDevice 0"},
         kRestart},
        {"137 has no class: the legacy cold reset",
         137,
         false,
         1,
         {},
         {},
         {kCleanBootOk, kHalRestart},
         Join({Got(137), OldLogic("HardReset", 137, false)}),
         {"ResetDevice 0"},
         kRestart},
        {"2 has no class",
         2,
         true,
         0,
         {},
         {},
         {kHalRestart},
         Join({Got(2), OldLogic("SoftReset", 2, true)}),
         {"ResetDevice 0"},
         kRestart},
        {"a reset type outside 0 to 2 is refused",
         126,
         false,
         3,
         {kLxe},
         {},
         {"LXEAPI.dll LXEBootClear(): restart"},
         Join({Got(126),
               Built("LxeDeviceSpecific"),
               FellBack(126),
               {"EVENT: LXE device : LXEAPI.dll loaded."}}),
         {"ResetDevice 0"},
         kRestart},
    };
}

} // namespace

TEST(DeviceReset, EachTypeResetsThroughItsClass) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ResetDevice device(c.type, c.pocketPC);
        device.Install(c.libraries);
        device.Set(c.settings);
        ResetRun run = device.Start(c.resetType);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.journal, c.journal);
        EXPECT_EQ(run.log, c.log);
    }
}

TEST(DeviceReset, TypeNamesAndTheFactoryWithoutAClass) {
    EXPECT_EQ(ce::View(GetResetTypeName(0)), u"SoftReset");
    EXPECT_EQ(ce::View(GetResetTypeName(1)), u"HardReset");
    EXPECT_EQ(ce::View(GetResetTypeName(2)), u"WipeReset");
    EXPECT_EQ(ce::View(GetResetTypeName(-1)), u"UnknownReset");
    for (int type : {1, 100, 110, 113, 122, 141, 145, 200}) {
        ce::testing::FreshDevice device;
        SetDeviceIdForTest(type);
        EXPECT_EQ(GetDevice(), nullptr) << type;
    }
}

// The type comes from detection when no test sets it: an LXE Tecton by its
// OEM text, platform and library.
TEST(DeviceReset, DetectedTypePicksItsClass) {
    ResetDevice device(-1, false);
    ce::ProfileSet("Device", "OEMInfo", "Venture");
    ce::ProfileSet("Device", "PlatformType", "Windows CE");
    device.Install({{"LXEAPI.dll", "Windows/LXEAPI.dll"}});
    ResetRun run = device.Start(SoftResetType);
    EXPECT_EQ(run.exitCode, kRestart);
    EXPECT_EQ(run.journal, std::vector<std::string>{"LXEAPI.dll LXEWarmBoot(): restart"});
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "EVENT: GetDevice: GetDeviceId [125]"),
              run.log.end());
}
