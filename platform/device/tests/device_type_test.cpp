#include "platform/device/device_type.h"
#include "platform/log.h"
#include "platform/reg.h"

#include "ce/testing/shared_object.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <vector>

using ce::testing::FreshDevice;
using namespace platform_testing;

namespace {

struct Situation {
    const char* oem;
    const char* platform = "";
    const char16_t* name = nullptr;          // HKLM\Platform "Name"
    std::vector<const char*> libraries = {}; // device paths below fs/
    const char16_t* rndisProduct = nullptr;
    const char16_t* acdDevice = nullptr;
    const char* numColors = nullptr;
};

struct Case {
    const char* row;
    Situation situation;
    int type;
};

// One library image, built once in a temporary folder that goes when the
// program ends, and copied under every name a case needs.
class LibraryImageFolder {
  public:
    LibraryImageFolder() {
        char tmpl[] = "/tmp/tagstage-vendor-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            ADD_FAILURE() << "no temporary folder for the library image";
            return;
        }
        dir_ = tmpl;
        image_ = dir_ / "vendor.so";
        EXPECT_TRUE(
            ce::testing::BuildSharedObject(image_, "int vendor_probe(void) { return 1; }\n"));
    }
    ~LibraryImageFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    LibraryImageFolder(const LibraryImageFolder&) = delete;
    LibraryImageFolder& operator=(const LibraryImageFolder&) = delete;
    const std::filesystem::path& Image() const { return image_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path image_;
};

const std::filesystem::path& LibraryImage() {
    static LibraryImageFolder folder;
    return folder.Image();
}

void Prepare(const FreshDevice& device, const Situation& s) {
    ce::ProfileSet("Device", "OemInfo", s.oem);
    ce::ProfileSet("Device", "PlatformType", s.platform);
    if (s.numColors) ce::ProfileSet("Display", "NumColors", s.numColors);
    if (s.name) {
        CReg key;
        ASSERT_EQ(key.Open(u"Platform", KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.SetStringValue(u"Name", s.name);
    }
    if (s.rndisProduct) {
        CReg key;
        ASSERT_EQ(key.Open(u"Drivers\\USB\\FunctionDrivers\\RNDIS", KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.SetStringValue(u"Product", s.rndisProduct);
    }
    if (s.acdDevice) {
        CReg key;
        ASSERT_EQ(key.Open(u"ACD", KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.SetStringValue(u"Device", s.acdDevice);
    }
    for (const char* lib : s.libraries) {
        std::filesystem::path to = device.Fs() / lib;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(LibraryImage(), to);
    }
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"0 jupiter", {"NEC MobilePro Series", "Jupiter", u"NEC Version 2.1"}, 112},
        {"0 other", {"nec mobilepro series", "PocketPC"}, 100},
        {"1", {"Jornada 720"}, 101},
        {"2 colour", {"nec", "jupiter", nullptr, {}, nullptr, nullptr, "65536"}, 109},
        {"2 fewer colours", {"nec", "jupiter", nullptr, {}, nullptr, nullptr, "256"}, 0},
        // Ends the walk: the library table is not consulted.
        {"2 not jupiter", {"NEC", "PocketPC", nullptr, {"Windows/ITC50.dll"}}, 0},
        {"3 allegro", {"Juniper Systems", "Allegro CX", u"NEC MobilePro 900"}, 111},
        {"3 other", {"juniper systems", "wince"}, 100},
        {"4", {"Sharp S01SH"}, 110},
        {"5 q200", {"IX100X", "Q200"}, 115},
        {"5 other", {"ix100x", "wince"}, 0},
        {"6", {"Diagnostic Instruments", "DI-400"}, 116},
        {"7", {"H3800"}, 1},
        {"8", {"J670"}, 2},
        {"9", {"ArnoldV Trizeps Platform"}, 102},
        {"10", {"Mobic"}, 105},
        {"11", {"Motorola MPx", "PocketPC"}, 113},
        {"12", {"HP iPAQ"}, 114},
        {"13", {"SGH-i320"}, 117},
        {"14", {"SGH-i607"}, 118},
        {"15", {"MotoQ"}, 119},
        {"16", {"Hewlett-Packard", "Northstar Platform"}, 120},
        {"17", {"Palm"}, 121},
        {"18", {"Treo", "SmartPhone"}, 122},
        {"19", {"Janam_XG100"}, 123},
        {"20 wince", {"Monahans", "WinCE"}, 124},
        {"20 library", {"monahans", "PocketPC", nullptr, {"Windows/LXEAPI.dll"}}, 126},
        {"21", {"Venture", "Windows CE", nullptr, {"Windows/LXEAPI.dll"}}, 125},
        {"21 no library", {"Venture", "Windows CE"}, 0},
        {"22", {"DI225PQ"}, 103},
        {"23", {"DI225P/D"}, 103},
        {"24", {"DI-225 IS"}, 104},
        {"25", {"7300"}, 107},
        {"26", {"7400"}, 106},
        {"27", {"Tecla"}, 108},
        {"28", {"M8050"}, 137},
        {"29", {"61QV. Quillfern", "", nullptr, {}, u"USB 61QV RNDIS"}, 134},
        {"30", {"Quillfern, Inc", "", nullptr, {}, u"Quillfern model 61QV"}, 134},
        // The model at the start does not count: on to the library table.
        {"30 model first",
         {"Quillfern, Inc", "", nullptr, {"Windows/ITC50.dll"}, u"61QV USB"},
         128},
        {"31", {"52r, Quillfern", "", nullptr, {}, u"Model 52r"}, 134},
        {"32", {"Trizeps-IV", "", nullptr, {}, nullptr, u"ACE"}, 135},
        {"32 no device", {"trizeps-iv"}, 0},
        {"33", {"Texas Instruments"}, 139},
        {"34", {"The MicroNet Handheld"}, 139},
        {"34 alone", {"micronet"}, 139},
        {"35", {"Darvo 4862"}, 142},
        {"36", {"New DARVO BRENNICK unit"}, 130},
        {"37", {"2951. Quillfern"}, 141},
        {"38 system", {"M3ORANGE", "", nullptr, {"Windows/System.dll"}}, 143},
        {"38 flash disk", {"m3orange", "", nullptr, {"Flash Disk/System.dll"}}, 143},
        {"38 ceddk", {"M3Orange", "", nullptr, {"Windows/CEDDK.DLL"}}, 144},
        {"39 platform", {"LXE", "PocketPC"}, 145},
        {"39 library", {"lxe", "wince", nullptr, {"Windows/LXEAPI.dll"}}, 145},
        {"40", {"IA32", "ia32"}, 126},
        {"41", {"Intermec CN50"}, 147},
        {"lib 0", {"x", "", nullptr, {"Windows/ITCSSApi.dll", "Windows/ITC50.dll"}}, 136},
        {"lib 1", {"x", "", nullptr, {"Windows/ITC50.dll"}}, 128},
        {"lib 2", {"x", "", nullptr, {"Windows/DirectClb.dll"}}, 138},
        {"lib 3", {"x", "", nullptr, {"Windows/jt_lib.dll"}}, 140},
        {"lib 4", {"x", "", nullptr, {"Windows/AirBeam.dll"}}, 146},
        {"none", {"Some Device", "PocketPC"}, 0},
    };
    return cases;
}

TEST(DeviceTypeTest, EveryTableRowGivesItsType) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.row);
        FreshDevice device;
        Prepare(device, c.situation);
        EXPECT_EQ(GetDeviceId(), c.type);
    }
}

TEST(DeviceTypeTest, DetectedOnceAndLoggedOnce) {
    FreshDevice device;
    ce::ProfileSet("Device", "OemInfo", "Unknown Maker");
    ce::ProfileSet("Device", "PlatformType", "PocketPC");
    CReg key;
    ASSERT_EQ(key.Open(u"Platform", KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.SetStringValue(u"Name", u"Generic");
    EXPECT_EQ(GetDeviceId(), 0);
    // A later change of the facts does not change the cached type.
    ce::ProfileSet("Device", "OemInfo", "Palm");
    EXPECT_EQ(GetDeviceId(), 0);
    std::string log = LogText(device);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("WARNING: DeviceId not detected. User reset acording to the OS"), 1u);
    EXPECT_EQ(count("WARNING: Details: Oem[Unknown Maker], Platform[PocketPC], Name[Generic], "
                    "OsVersion[0]"),
              1u);
    EXPECT_EQ(count("GetDeviceInformation: GetPlatformInfo=[Unknown Maker] Platform=[PocketPC] "
                    "Name=[Generic]"),
              1u);
}

TEST(DeviceTypeTest, DetectionLinesNameTheTable) {
    FreshDevice device;
    ce::ProfileSet("Device", "OemInfo", "Palm");
    EXPECT_EQ(GetDeviceId(), 121);
    EXPECT_NE(LogText(device).find("GetDeviceIdByEnumImpl: DeviceType detected. Type[121]"),
              std::string::npos);
    FreshDevice other;
    std::filesystem::create_directories(other.Fs() / "Windows");
    std::filesystem::copy_file(LibraryImage(), other.Fs() / "Windows/AirBeam.dll");
    EXPECT_EQ(GetDeviceId(), 146);
    EXPECT_NE(LogText(other).find("GetDeviceIdByLibImpl:DeviceType detected. Type[146]"),
              std::string::npos);
}

TEST(DeviceTypeTest, ColourTestLogsTheCount) {
    FreshDevice device;
    ce::ProfileSet("Device", "OemInfo", "NEC");
    ce::ProfileSet("Device", "PlatformType", "Jupiter");
    ce::ProfileSet("Display", "NumColors", "256");
    EXPECT_EQ(GetDeviceId(), 0);
    EXPECT_NE(LogText(device).find("CheckNecMobilePro NumOfColors=256"), std::string::npos);
}

} // namespace

namespace {

TEST(DeviceTypeTest, SmartSystemFileIsLookedForInTheShellsWindowsFolder) {
    FreshDevice device;
    ce::ProfileSet("Shell", "Folder36", "\\System");
    std::filesystem::create_directories(device.Fs() / "Windows");
    std::filesystem::create_directories(device.Fs() / "System");
    WriteHostFile(device.Fs() / "Windows/ITCSSApi.dll", "x");
    EXPECT_EQ(GetDeviceId(), 0);
    FreshDevice other;
    ce::ProfileSet("Shell", "Folder36", "\\System");
    WriteHostFile(other.Fs() / "System/ITCSSApi.dll", "x");
    EXPECT_EQ(GetDeviceId(), 136);
}

} // namespace
