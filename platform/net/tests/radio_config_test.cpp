#include "platform/net/radio_config.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using platform_testing::LogFileCount;
using platform_testing::LogFileHas;

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(RadioConfig, SwitchesTheWifiRadioAndJournalsIt) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    EXPECT_EQ(RadioConfig::Load(1), 0);
    EXPECT_EQ(ce::ProfileGet("Radios", "Wifi"), "1");
    EXPECT_EQ(ce::ProfileGet("Radios", "Phone"), "1");
    EXPECT_TRUE(LogFileHas(device, "Current Status: Wifi=0 Phone=1 BT=0"));
    EXPECT_TRUE(LogFileHas(device, "Set To Status: Wifi=1 Phone=2 BT=2"));
    EXPECT_TRUE(LogFileHas(device, "Set WLAN 1"));
    EXPECT_TRUE(LogFileHas(device, "RadioConfig status Wifi=1 Phone=1 BT=0"));
    EXPECT_EQ(RadioConfig::Load(2), 0);
    EXPECT_EQ(ce::ProfileGet("Radios", "Wifi"), "0");
    std::string journal = ce::JournalRead();
    EXPECT_NE(journal.find("radio Wifi 1 save 1\nradio Wifi 0 save 1\n"), std::string::npos)
        << journal;
}

TEST(RadioConfig, ARadioInTheWantedStateIsLeftButStillQueriedTwice) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    ce::ProfileSet("Radios", "Wifi", "1");
    DWORD before = GetTickCount();
    EXPECT_EQ(RadioConfig::Load(1), 0);
    EXPECT_GE(GetTickCount() - before, 3000u);
    EXPECT_EQ(Count(ce::JournalRead(), "radio "), 0);
    EXPECT_FALSE(LogFileHas(device, "Set WLAN"));
    EXPECT_EQ(LogFileCount(device, "Current Status: Wifi=1 Phone=1 BT=0"), 1);
    EXPECT_EQ(LogFileCount(device, "RadioConfig status Wifi=1 Phone=1 BT=0"), 1);
}

TEST(RadioConfig, FailuresGiveOneAndTheCouldNotLine) {
    struct Case {
        const char* what;
        const char* profileKey; // set to 1 in [Radios]
        const char* ossvcs;     // C source of a replacement library, or null
        bool remove;            // no ossvcs.dll at all
        const char* line;
    } cases[] = {
        {"no library", nullptr, nullptr, true, "RadioConfig::Load Dll Error"},
        {"one ordinal missing", nullptr,
         "int ordinal_276(void) { return 0; }\nint ordinal_280(void) { return 0; }\n", false,
         "RadioConfig::Load Dll Error"},
        {"no list", "ListFails", nullptr, false, "RadioConfig::GetWDevState Error"},
        // The switch was refused: the radio stays off.
        {"change refused", "ChangeFails", nullptr, false, "RadioConfig status Wifi=0 Phone=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice device("1000");
        wifi_testing::SetUpWifiDevice(device);
        auto lib = device.Fs() / "Windows" / "ossvcs.dll";
        if (c.remove) std::filesystem::remove(lib);
        if (c.ossvcs) {
            ASSERT_TRUE(ce::testing::BuildSharedObject(lib, c.ossvcs));
        }
        if (c.profileKey) ce::ProfileSet("Radios", c.profileKey, "1");
        EXPECT_EQ(RadioConfig::Load(1), 1);
        EXPECT_TRUE(LogFileHas(device, c.line));
        EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Error: Could not turn on WiFi Radio"));
        ce::ProfileSet("Radios", "Wifi", "1");
        EXPECT_EQ(RadioConfig::Load(2), 1);
        EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Error: Could not turn off WiFi Radio"));
    }
}

// The library is there and lists radios, but none of them is Wi-Fi: nothing
// is left to switch, so both directions succeed without the could-not lines.
TEST(RadioConfig, NoListedWifiRadioIsSuccess) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device, false);
    ce::ProfileSet("Radios", "Phone", "1");
    EXPECT_EQ(RadioConfig::Load(1), 0);
    EXPECT_EQ(RadioConfig::Load(2), 0);
    EXPECT_FALSE(ce::ProfileHas("Radios", "Wifi"));
    EXPECT_EQ(LogFileCount(device, "RadioConfig status Wifi=0 Phone=1 BT=0"), 2);
    EXPECT_FALSE(LogFileHas(device, "Could not turn"));
}

TEST(RadioConfig, TheAdapterModelSwitchesThroughTheAdapterLibrary) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    ce::ProfileSet("Device", "OEMInfo", "GOTIVE SQ31 1.66");
    ce::ProfileSet("Radios", "ListFails", "1"); // would fail, were it asked
    EXPECT_EQ(RadioConfig::Load(1), 0);
    EXPECT_EQ(ce::ProfileGet("WlanAdapter", "Enabled"), "1");
    EXPECT_EQ(RadioConfig::Load(2), 0);
    EXPECT_EQ(ce::ProfileGet("WlanAdapter", "Enabled"), "0");
    EXPECT_EQ(ce::JournalRead(), "wlan adapter P5001 enabled\nwlan adapter P5001 disabled\n");
    EXPECT_FALSE(LogFileHas(device, "Current Status"));
    // Any other text is another model.
    ce::ProfileSet("Device", "OEMInfo", "GOTIVE SQ31 1.6");
    EXPECT_FALSE(IsAdapterSwitchModel());
}

TEST(RadioConfig, EnableWlanAdapterWithoutItsLibraryOrFunctionChangesNothing) {
    FreshDevice device;
    EXPECT_EQ(EnableWlanAdapter(1), 0);
    ASSERT_TRUE(ce::testing::BuildSharedObject(device.Fs() / "Windows" / "wlanapiwzc.dll",
                                               "int GWlanAdapterIsEnabled(void) { return 0; }\n"));
    EXPECT_EQ(EnableWlanAdapter(1), 0);
    EXPECT_EQ(ce::JournalRead(), "");
    EXPECT_FALSE(ce::ProfileHas("WlanAdapter", "Enabled"));
}

} // namespace
