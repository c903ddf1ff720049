// __applywifi on a device with the project's Wi-Fi libraries: the profiles
// of the last application give way to the new data, which is kept as
// "Configured" in the registry mirror and in "zda.ini".
#include "ce/testing/fresh_device.h"
#include "platform/config/bexa_config.h"
#include "platform/net/tests/staging_text.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <cstring>

using ce::testing::FreshDevice;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::TestHost;
using staging_testing::Network;
using staging_testing::Record;

namespace {

class ApplyWifi : public ::testing::Test {
  protected:
    ApplyWifi() {
        dm_testing::PlaceResourceLibraries();
        wifi_testing::SetUpWifiDevice(device_);
        platform_testing::UseAgentFolder(device_);
    }
    ~ApplyWifi() override { platform_testing::ForgetAgentFolder(); }

    static std::u16string Stored(LPCWSTR name) {
        std::vector<WCHAR> buffer(20000);
        CBexaConfig::GetProfileString(u"Wifi", name, buffer.data(), int(buffer.size()));
        return buffer.data();
    }
    Lines Apply(const std::u16string& data) {
        CBexaConfig::WriteProfileString(u"Wifi", u"Data", data.empty() ? nullptr : data.c_str());
        return Play(host_, u"__applywifi");
    }

    // A clock twice as fast: the radio's settling pauses pass sooner
    // and the play's time limit stays far above the work of ten keys.
    FreshDevice device_{"2"};
    TestHost host_{&dm_testing::RunEntryPoints()};
};

WZC_WLAN_CONFIG Listed(const char* ssid) {
    WZC_WLAN_CONFIG r = {};
    r.Length = sizeof r;
    r.Ssid.SsidLength = ULONG(std::strlen(ssid));
    std::memcpy(r.Ssid.Ssid, ssid, r.Ssid.SsidLength);
    r.Privacy = Ndis802_11WEPDisabled;
    return r;
}

TEST_F(ApplyWifi, EarlierProfilesGiveWayToTheNewData) {
    ce::SetPreferredList(wifi_testing::Wlan1(), {Listed("Kept")});
    // Ten networks with long names and passphrases: "Configured" runs past a
    // thousand characters, and a text cut there would lose the last ones.
    std::u16string earlier;
    std::vector<std::string> earlierSsids;
    for (int i = 1; i <= 10; ++i) {
        std::string n = std::to_string(i);
        std::string ssid = "Earlier network number " + n + std::string(9 - n.size(), '.');
        earlierSsids.insert(earlierSsids.begin(), ssid);
        std::string passphrase = "a passphrase of sixty-three characters, number " + n;
        passphrase.resize(63, '!');
        earlier +=
            Network{ce::Utf8ToUtf16(ssid), u"0", u"0", u"3", u"5", ce::Utf8ToUtf16(passphrase)}
                .Text();
    }
    std::u16string first = Record(3, earlier);
    ASSERT_GT(first.size(), 1024u);
    EXPECT_EQ(Apply(first), Lines{});
    earlierSsids.push_back("Kept");
    EXPECT_EQ(wifi_testing::PreferredSsids(), earlierSsids);
    EXPECT_EQ(Stored(u"Configured"), first);

    std::u16string next =
        Record(3, Network{u"Office", u"0", u"0", u"3", u"5", u"office passphrase"}.Text() +
                      Network{u"Lab"}.Text());
    EXPECT_EQ(Apply(next), Lines{});
    EXPECT_EQ(wifi_testing::PreferredSsids(), (std::vector<std::string>{"Lab", "Office", "Kept"}));
    EXPECT_EQ(Stored(u"Configured"), next);
    std::string file = dm_testing::GetHost("\\IPSM\\zda.ini");
    EXPECT_NE(file.find("\r\nConfigured=" + ce::Utf16ToUtf8(next) + "\r\n"), std::string::npos)
        << file;
}

TEST_F(ApplyWifi, EmptyOrOverlongDataChangesNothing) {
    ce::SetPreferredList(wifi_testing::Wlan1(), {Listed("Kept")});
    platform_testing::LogCapture log;
    EXPECT_EQ(Apply(u""), Lines{});
    EXPECT_EQ(log.Count("EVENT: Wifi: Config NULL."), 1);
    for (const char* road : {"CTagstageDataProcessor", "ApplyZeroConfig", "CWiFiSetting"})
        EXPECT_FALSE(log.Has(road)) << road;

    log.Clear();
    std::u16string overlong = Record(3, Network{u"Office"}.Text());
    overlong += std::u16string(10001 - overlong.size(), u' ');
    EXPECT_EQ(Apply(overlong), Lines{});
    EXPECT_TRUE(log.Has("ERROR: CTagstageDataProcessor: ERR: NO MEMORY"));
    EXPECT_TRUE(log.Has("ERROR: Wifi: Config error: 8"));
    EXPECT_FALSE(log.Has("ApplyZeroConfig"));
    EXPECT_EQ(Stored(u"Configured"), u"");
    EXPECT_EQ(wifi_testing::PreferredSsids(), std::vector<std::string>{"Kept"});
}

} // namespace
