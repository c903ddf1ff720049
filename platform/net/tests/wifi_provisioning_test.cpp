#include "platform/net/command_processor.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/ndis_adapter.h"
#include "platform/net/wifi_key_text.h"
#include "platform/net/wifi_setting.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"
#include "platform/config/ini_cache.h"
#include "platform/net/tests/staging_text.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using ce::testing::FreshDevice;
using platform_testing::LogFileCount;
using platform_testing::LogFileHas;
using staging_testing::Network;
using wifi_testing::ClearKey;
using wifi_testing::PreferredSsids;
using wifi_testing::SsidOf;

namespace {

bool ProfileFileExists(const FreshDevice& device) {
    return std::filesystem::exists(device.Fs() / "wifisetting");
}

// The PSK that Debian's wpa_passphrase derives.
std::vector<BYTE> WpaPassphrase(const std::string& ssid, const std::string& passphrase) {
    std::string cmd = "wpa_passphrase '" + ssid + "' '" + passphrase + "' 2>/dev/null";
    std::vector<BYTE> psk;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return psk;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        size_t at = l.find("\tpsk=");
        if (at == std::string::npos) continue;
        std::string hex = l.substr(at + 5, 64);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            psk.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    ::pclose(p);
    return psk;
}

WZC_WLAN_CONFIG Find(const std::vector<WZC_WLAN_CONFIG>& list, const std::string& ssid) {
    for (const WZC_WLAN_CONFIG& r : list)
        if (SsidOf(r) == ssid) return r;
    ADD_FAILURE() << "no network " << ssid;
    return {};
}

WZC_WLAN_CONFIG Old(const char* ssid) {
    WZC_WLAN_CONFIG r = {};
    r.Length = sizeof r;
    r.Ssid.SsidLength = ULONG(std::strlen(ssid));
    std::memcpy(r.Ssid.Ssid, ssid, r.Ssid.SsidLength);
    r.Privacy = Ndis802_11WEPDisabled;
    return r;
}

TEST(WifiProvisioning, EveryKindOfNetworkEndsInThePreferredList) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    ce::SetPreferredList(wifi_testing::Wlan1(), {Old("Kept"), Old("Office")});
    const std::vector<Network> networks = {
        {u"Office", u"0", u"0", u"3", u"5", u"office passphrase"}, // WPA2-PSK, AES
        {u"Tkip", u"0", u"0", u"2", u"3", u"tkip-pass~word"},      // WPA-PSK
        {u"Wep5", u"0", u"0", u"1", u"0", u"abcde"},               // key 1 without index
        {u"Wep13", u"0", u"0", u"1", u"1", u"abcdefghijklm"},      // shared
        {u"Wep10", u"0", u"0", u"1", u"0", u"0102030405"},
        {u"Wep26", u"0", u"0", u"1", u"0", u"000102030405060708090A0B0c"},
        {u"Wep2", u"0", u"0", u"1", u"0", u"2/vwxyz"},
        {u"Wep4", u"0", u"0", u"1", u"0", u"4/0xA1B2C3D4E5"},
        {u"Open", u"0", u"0", u"0", u"0", u""},
        {u"Adhoc", u"1", u"0", u"0", u"6", u""},
        {u"EapMd5", u"0", u"1", u"2", u"2", u"", u"0"},
        {u"EapPeap", u"0", u"1", u"3", u"4", u"", u"1"},
        {u"EapTls", u"0", u"1", u"2", u"2", u"", u"2", u"0", u"0"}, // radio off at the end
    };
    std::u16string record;
    for (const Network& n : networks)
        record += n.Text();
    EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(record), 0);
    EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Success, Wireless Settings applied"));
    EXPECT_FALSE(ProfileFileExists(device));

    // Last section first; "Office" replaced where it stood.
    EXPECT_EQ(PreferredSsids(), (std::vector<std::string>{
                                    "EapTls", "EapPeap", "EapMd5", "Adhoc", "Open", "Wep4", "Wep2",
                                    "Wep26", "Wep10", "Wep13", "Wep5", "Tkip", "Kept", "Office"}));
    auto list = ce::PreferredList("Adapter2");

    struct Wpa {
        const char* ssid;
        const char* passphrase;
        ULONG privacy, auth;
    } wpa[] = {{"Office", "office passphrase", 6, 7}, {"Tkip", "tkip-pass~word", 4, 4}};
    for (const Wpa& w : wpa) {
        SCOPED_TRACE(w.ssid);
        WZC_WLAN_CONFIG r = Find(list, w.ssid);
        EXPECT_EQ(r.Length, 196u);
        EXPECT_EQ(r.dwCtlFlags, 0x13u);
        EXPECT_EQ(r.Privacy, w.privacy);
        EXPECT_EQ(r.AuthenticationMode, w.auth);
        EXPECT_EQ(r.InfrastructureMode, ULONG(Ndis802_11Infrastructure));
        EXPECT_EQ(r.dwWPAMCastCipher, w.privacy);
        EXPECT_EQ(r.EapolParams.bEnable8021x, TRUE);
        EXPECT_EQ(r.EapolParams.dwEapFlags, EAPOL_ENABLED);
        EXPECT_EQ(r.EapolParams.dwEapType, ULONG(EAP_TYPE_TLS));
        std::vector<BYTE> psk = WpaPassphrase(w.ssid, w.passphrase);
        ASSERT_EQ(psk.size(), 32u) << "wpa_passphrase (wpasupplicant) is needed";
        EXPECT_EQ(ClearKey(r), psk);
    }

    struct Wep {
        const char* ssid;
        ULONG index, auth;
        std::vector<BYTE> key;
    } wep[] = {
        {"Wep5", 0, 0, {'a', 'b', 'c', 'd', 'e'}},
        {"Wep13", 0, 1,
         std::vector<BYTE>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'})},
        {"Wep10", 0, 0, {1, 2, 3, 4, 5}},
        {"Wep26", 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"Wep2", 1, 0, {'v', 'w', 'x', 'y', 'z'}},
        {"Wep4", 3, 0, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5}},
    };
    for (const Wep& w : wep) {
        SCOPED_TRACE(w.ssid);
        WZC_WLAN_CONFIG r = Find(list, w.ssid);
        EXPECT_EQ(r.dwCtlFlags, ULONG(WZCCTL_WEPK_PRESENT));
        EXPECT_EQ(r.Privacy, ULONG(Ndis802_11WEPEnabled));
        EXPECT_EQ(r.AuthenticationMode, w.auth);
        EXPECT_EQ(r.KeyIndex, w.index);
        EXPECT_EQ(ClearKey(r), w.key);
        EXPECT_EQ(r.EapolParams.bEnable8021x, FALSE);
    }

    WZC_WLAN_CONFIG open = Find(list, "Open"), adhoc = Find(list, "Adhoc");
    EXPECT_EQ(open.Privacy, ULONG(Ndis802_11WEPDisabled));
    EXPECT_EQ(open.KeyLength, 0u);
    EXPECT_EQ(open.dwCtlFlags, 0u);
    EXPECT_EQ(open.InfrastructureMode, ULONG(Ndis802_11Infrastructure));
    EXPECT_EQ(adhoc.InfrastructureMode, ULONG(Ndis802_11IBSS));
    EXPECT_EQ(adhoc.AuthenticationMode, ULONG(Ndis802_11AuthModeWPANone));

    struct Eap {
        const char* ssid;
        ULONG type, privacy, auth;
    } eap[] = {{"EapMd5", EAP_TYPE_MD5, 4, 2 + 1},
               {"EapPeap", EAP_TYPE_PEAP, 6, 6},
               {"EapTls", EAP_TYPE_TLS, 4, 3}};
    for (const Eap& e : eap) {
        SCOPED_TRACE(e.ssid);
        WZC_WLAN_CONFIG r = Find(list, e.ssid);
        EXPECT_EQ(r.EapolParams.bEnable8021x, TRUE);
        EXPECT_EQ(r.EapolParams.dwEapFlags, EAPOL_ENABLED);
        EXPECT_EQ(r.EapolParams.dwEapType, e.type);
        EXPECT_EQ(r.Privacy, e.privacy);
        EXPECT_EQ(r.AuthenticationMode, e.auth);
        EXPECT_EQ(r.KeyLength, 0u);
    }

    // Radio on once the profiles are set, off at the end as the last network
    // asks; no key reached the log.
    std::string journal = ce::JournalRead();
    size_t set = journal.find("wzc WLAN1 preferred 14"), on = journal.find("radio Wifi 1 save 1"),
           off = journal.find("radio Wifi 0 save 1");
    ASSERT_NE(set, std::string::npos) << journal;
    ASSERT_NE(on, std::string::npos) << journal;
    ASSERT_NE(off, std::string::npos) << journal;
    EXPECT_LT(set, on);
    EXPECT_LT(on, off);
    EXPECT_EQ(ce::ProfileGet("Radios", "Wifi"), "0");
    std::string log = platform_testing::LogText(device);
    EXPECT_EQ(log.find("office passphrase"), std::string::npos);
    EXPECT_EQ(log.find("abcdefghijklm"), std::string::npos);
    EXPECT_NE(log.find("[CCommandProcessor::ApplyZeroConfig]: 'Office~0~0~3~5~***~0~0~1~"),
              std::string::npos);
}

TEST(WifiProvisioning, WaitingAsksCellCoreUpToThreeTimes) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    // In range: the adapter associates as soon as the radio is on.
    Network office{u"Office", u"0", u"0", u"0", u"0", u"", u"0", u"1", u"1"};
    EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(office.Text()), 0);
    EXPECT_EQ(ce::ProfileGet("Adapter2", "Associated"), "1");
    EXPECT_EQ(ce::ProfileGet("Adapter2", "Ssid"), "Office");
    EXPECT_EQ(ce::ProfileGet("Adapter2", "Bssid"), "00:11:22:33:44:02");
    EXPECT_TRUE(HasExistingConnection());
    EXPECT_EQ(LogFileCount(device, "ConnMgr: existing connection found: 2/2 WLAN1"), 2);
    {
        // The NDIS driver reports the association.
        CNdisAdapter ndis;
        IP_ADAPTER_INFO info = {};
        ASSERT_TRUE(ndis.Open());
        ASSERT_TRUE(ndis.BindWireless(&info));
        WCHAR ssid[33] = {}, bssid[18] = {};
        LONG rssi = 0;
        EXPECT_TRUE(ndis.GetSSID(ssid));
        EXPECT_EQ(ce::View(ssid), u"Office");
        EXPECT_TRUE(ndis.GetBSSID(bssid));
        EXPECT_EQ(ce::Utf16ToUtf8(ce::View(bssid)), "00:11:22:33:44:02");
        EXPECT_TRUE(ndis.GetRSSI(&rssi));
        EXPECT_EQ(rssi, -55);
    }

    // Out of range: three questions, 5 seconds apart on the device clock.
    ce::SetPreferredList(wifi_testing::Wlan1(), {});
    Network far{u"Nowhere", u"0", u"0", u"0", u"0", u"", u"0", u"1", u"1"};
    DWORD before = GetTickCount();
    EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(far.Text()), -1);
    EXPECT_GE(GetTickCount() - before, 15000u);
    EXPECT_EQ(ce::ProfileGet("Adapter2", "Associated"), "0");
    EXPECT_TRUE(LogFileHas(
        device, "ApplyZeroConfig::Error, Wireless connection not established through ZeroConfig"));
    EXPECT_FALSE(HasExistingConnection());
}

TEST(WifiProvisioning, TheAdapterModelUsesTheAdapterLibraryOnly) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device, false);
    std::filesystem::remove(device.Fs() / "Windows" / "ossvcs.dll");
    ce::ProfileSet("Device", "OEMInfo", "GOTIVE SQ31 1.66");
    Network office{u"Office", u"0", u"0", u"0", u"0", u"", u"0", u"1", u"0"};
    EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(office.Text()), 0);
    EXPECT_FALSE(LogFileHas(device, "RadioConfig::Load Dll Error"));
    std::string journal = ce::JournalRead();
    EXPECT_NE(journal.find("wlan adapter P5001 enabled"), std::string::npos) << journal;
    EXPECT_EQ(ce::ProfileGet("WlanAdapter", "Enabled"), "0"); // switched off at the end
    EXPECT_EQ(PreferredSsids(), std::vector<std::string>{"Office"});
}

TEST(WifiProvisioning, MissingPiecesAreLoggedAndReported) {
    struct Case {
        const char* what;
        const char* remove;  // a library taken away
        const char* replace; // ... or replaced by this C source
        const char* replaceName;
        const char* profileSection; // a fact changed
        const char* profileKey;
        const char* profileValue;
        int result;
        const char* line;
    } cases[] = {
        {"no wzcsapi.dll", "wzcsapi.dll", nullptr, nullptr, nullptr, nullptr, nullptr, -1,
         "CWZCSAPIDLL: Error loading \\windows\\wzcsapi.dll Ret=126"},
        {"an entry point missing", nullptr,
         "int WZCEnumInterfaces(void){return 0;}\nint WZCQueryInterface(void){return 0;}\n"
         "int WZCSetInterface(void){return 0;}\nvoid WZCDeleteIntfObj(void){}\n"
         "int WZCPassword2Key(void){return 0;}\nint WZCQueryContext(void){return 0;}\n"
         "int WZCSetContext(void){return 0;}\n",
         "wzcsapi.dll", nullptr, nullptr, nullptr, -1, "ZC: Error 127 finding function"},
        {"no wireless card", nullptr, nullptr, nullptr, "Adapter2", "Wireless", "0", -1,
         "CWiFiSetting::GetFirstCardName : system has no wireless card"},
        {"enumeration fails", nullptr, nullptr, nullptr, "Wzc", "Fail", "WZCEnumInterfaces", -1,
         "CWiFiSetting::GetFirstCardName : WZCEnumInterfaces error"},
        {"the adapter refuses the list", nullptr, nullptr, nullptr, "Wzc", "Fail",
         "WZCSetInterface", 0,
         "CWiFiSetting::AddWiFiProfile : WZCSetInterface() error dwStatus=0x1F, dwOutFlags=0x0"},
        {"no ossvcs.dll", "ossvcs.dll", nullptr, nullptr, nullptr, nullptr, nullptr, 1,
         "RadioConfig::Load Dll Error"},
        {"one ordinal missing", nullptr, "int ordinal_273(void){return 0;}\n", "ossvcs.dll",
         nullptr, nullptr, nullptr, 1, "ApplyZeroConfig::Error: Could not turn on WiFi Radio"},
        {"adapter model without wlanapiwzc.dll", "wlanapiwzc.dll", nullptr, nullptr, "Device",
         "OEMInfo", "GOTIVE SQ31 1.66", 0, "ApplyZeroConfig::Success"},
        {"adapter model, library without its functions", nullptr, "int Other(void){return 0;}\n",
         "wlanapiwzc.dll", "Device", "OEMInfo", "GOTIVE SQ31 1.66", 0, "ApplyZeroConfig::Success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice device("1000");
        bool adapterModel = c.profileSection && std::string(c.profileSection) == "Device";
        wifi_testing::SetUpWifiDevice(device, !adapterModel);
        if (c.remove) std::filesystem::remove(device.Fs() / "Windows" / c.remove);
        if (c.replace) {
            ASSERT_TRUE(
                ce::testing::BuildSharedObject(device.Fs() / "Windows" / c.replaceName, c.replace));
        }
        if (c.profileSection) ce::ProfileSet(c.profileSection, c.profileKey, c.profileValue);
        Network office{u"Office", u"0", u"0", u"3", u"5", u"office passphrase"};
        EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(office.Text()), c.result);
        EXPECT_TRUE(LogFileHas(device, c.line));
        EXPECT_FALSE(ProfileFileExists(device));
    }
}

TEST(WifiProvisioning, ABadWepKeyEndsTheRecordAndTakesTheFileAlong) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    Network good{u"Office", u"0", u"0", u"3", u"5", u"office passphrase"};
    Network bad{u"Lab", u"0", u"0", u"1", u"0", u"1234567"};
    EXPECT_EQ(CCommandProcessor::ApplyZeroConfig(good.Text() + bad.Text()), -1);
    EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Error: The WEP key length is incorrect"));
    EXPECT_FALSE(ProfileFileExists(device));
    EXPECT_TRUE(PreferredSsids().empty());
}

TEST(WifiProvisioning, TheProfileFileReaderSkipsAndReportsBadSections) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    auto set = [](const char16_t* s, const char16_t* k, const char16_t* v) {
        Ini::Set(s, k, v, kWiFiProfileFile);
    };
    set(u"General", u"Count", u"1000000000"); // more than the file holds
    set(u"WiFiSetting1", u"Ssid", u"");
    set(u"WiFiSetting2", u"Ssid", u"ShortPass");
    set(u"WiFiSetting2", u"Encryption", u"TKIP");
    WCHAR key[kKeyTextChars];
    ScrambleKeyText(key, u"7chars!");
    set(u"WiFiSetting2", u"Key", key);
    set(u"WiFiSetting3", u"Ssid", u"NoEap");
    set(u"WiFiSetting3", u"Enable8021Auth", u"1");
    set(u"wifisetting4", u"Ssid", u"BadEap");
    set(u"wifisetting4", u"Enable8021Auth", u"1");
    set(u"wifisetting4", u"EAPType", u"peap"); // names compare exactly
    set(u"WiFiSetting5", u"Ssid", std::u16string(40, u'L').c_str());
    // Far apart: read without walking every number between.
    set(u"WiFiSetting999999999", u"Ssid", u"Far");
    set(u"WiFiSetting2000000000", u"Ssid", u"PastTheCount");
    CWiFiSetting setting;
    EXPECT_EQ(setting.LoadWiFiProfilesFromFile(kWiFiProfileFile), 0);
    EXPECT_TRUE(LogFileHas(device, "CWiFiSetting::GetWiFiProfileFromStr : empty Ssid"));
    EXPECT_TRUE(LogFileHas(device, "need eap-type for this option"));
    EXPECT_TRUE(LogFileHas(device, "CWiFiSetting::GetWiFiProfileFromStr : invalid eap type"));
    EXPECT_TRUE(LogFileHas(device, "load zero config(1000000000) from \"wifisetting\" success"));
    EXPECT_EQ(PreferredSsids(), (std::vector<std::string>{"Far", std::string(32, 'L'), "BadEap",
                                                          "NoEap", "ShortPass"}));
    auto list = ce::PreferredList("Adapter2");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[2].EapolParams.dwEapType, ULONG(EAP_TYPE_TLS));
    EXPECT_EQ(list[4].KeyLength, 0u); // a 7-character passphrase gives no key
    EXPECT_EQ(list[4].dwCtlFlags, 0u);
    EXPECT_FALSE(ProfileFileExists(device));

    EXPECT_EQ(setting.LoadWiFiProfilesFromFile(u""), E_HANDLE);
    set(u"General", u"Count", u"0");
    EXPECT_EQ(setting.LoadWiFiProfilesFromFile(kWiFiProfileFile), E_HANDLE);
    EXPECT_TRUE(LogFileHas(
        device, "CWiFiSetting::LoadWiFiProfilesFromFile : invalid zero config file wifisetting"));
}

// The removal reads the networks as they were applied and stored.
TEST(WifiProvisioning, DeleteModeHandsBackEachNetworksBssidAndTakesThemOut) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    ce::SetPreferredList(wifi_testing::Wlan1(), {Old("Office"), Old("Kept"), Old("Lab")});
    ce::ProfileSet("Radios", "Wifi", "1");
    ce::UpdateWifiAssociation();
    Network office{u"Office", u"0", u"0", u"3", u"5", u"office passphrase", u"1", u"1", u"0"},
        lab{u"Lab"}, unnamed{u""};
    EXPECT_EQ(CCommandProcessor::DeleteOldWZCProfiles(office.Text() + lab.Text() + unnamed.Text()),
              0);
    EXPECT_TRUE(LogFileHas(device, "CWiFiSetting::DeleteWiFiProfilesFromFile : Delete zero "
                                   "config(3) from \"wifisetting\" success"));
    EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Success"));
    EXPECT_EQ(LogFileCount(device, "CWiFiSetting::GetWiFiProfileFromStr : empty Ssid"), 1);
    std::string journal = ce::JournalRead();
    size_t handed = 0;
    for (size_t at = journal.find("wzc WLAN1 bssid 00:11:22:33:44:02"); at != std::string::npos;
         at = journal.find("wzc WLAN1 bssid 00:11:22:33:44:02", at + 1))
        ++handed;
    EXPECT_EQ(handed, 2u) << journal;
    EXPECT_EQ(PreferredSsids(), (std::vector<std::string>{"Kept"}));
    EXPECT_FALSE(ProfileFileExists(device));

    // Without WZC the road fails with its line.
    std::filesystem::remove(device.Fs() / "Windows" / "wzcsapi.dll");
    EXPECT_EQ(CCommandProcessor::DeleteOldWZCProfiles(lab.Text()), E_NOTIMPL);
    EXPECT_TRUE(LogFileHas(device, "ApplyZeroConfig::Error: -2147467263 configuring ZeroConfig"));
    EXPECT_FALSE(ProfileFileExists(device));
}

} // namespace
