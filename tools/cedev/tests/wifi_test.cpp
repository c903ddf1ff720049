#include "ce/ce.h"
#include "ce/net/wifi_state.h"
#include "ce/testing/fresh_device.h"
#include "tools/cedev/tests/run_cedev.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CedevWifi, InstallsTheLibrariesAndShowsTheWifiState) {
    ce::testing::FreshDevice device;
    std::string root = device.Root().string();
    CedevResult plain = RunCedev({"wifi", root});
    EXPECT_EQ(plain.exit, 0);
    EXPECT_EQ(plain.out, "no wireless interface\nradios none\nlibraries none\n");
    EXPECT_EQ(LoadLibrary(u"\\windows\\wzcsapi.dll"), nullptr); // absent by default

    for (const char* lib : {"wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll"})
        ASSERT_EQ(RunCedev({"install", root, lib}).exit, 0) << lib;
    CedevResult unknown = RunCedev({"install", root, "other.dll"});
    EXPECT_EQ(unknown.exit, 1);
    EXPECT_NE(unknown.err.find("unknown library \"other.dll\""), std::string::npos);

    ce::ProfileSet("Adapters", "Count", "1");
    ce::ProfileSet("Adapter1", "Name", "WLAN1");
    ce::ProfileSet("Adapter1", "Wireless", "1");
    ce::ProfileSet("Adapter1", "BssidList", "00:11:22:33:44:55/-58/Office/1");
    ce::ProfileSet("Radios", "Wifi", "1");
    // The preferred list set through the installed library itself.
    HMODULE wzc = LoadLibrary(u"\\windows\\wzcsapi.dll");
    ASSERT_NE(wzc, nullptr);
    auto set = reinterpret_cast<PFN_WZCSetInterface>(GetProcAddress(wzc, u"WZCSetInterface"));
    ASSERT_NE(set, nullptr);
    BYTE list[kWzcConfigListHeader + sizeof(WZC_WLAN_CONFIG)] = {};
    auto* header = reinterpret_cast<WZC_802_11_CONFIG_LIST*>(list);
    header->NumberOfItems = 1;
    WZC_WLAN_CONFIG& r = header->Config[0];
    r.Length = sizeof r;
    r.Ssid.SsidLength = 6;
    std::memcpy(r.Ssid.Ssid, "Office", 6);
    r.Privacy = Ndis802_11WEPEnabled;
    r.InfrastructureMode = Ndis802_11Infrastructure;
    r.KeyLength = 5;
    for (int i = 0; i < 5; ++i)
        r.KeyMaterial[i] = BYTE(0xA0 + i) ^ kWzcKeyMaterialPattern[(7 * i) % 13];
    r.dwCtlFlags = WZCCTL_WEPK_PRESENT;
    std::u16string name = u"WLAN1";
    INTF_ENTRY entry = {};
    entry.wszGuid = name.data();
    entry.rdStSSIDList = {sizeof list, list};
    DWORD out = 0;
    ASSERT_EQ(set(nullptr, INTF_PREFLIST, &entry, &out), DWORD(ERROR_SUCCESS));
    FreeLibrary(wzc);

    CedevResult wifi = RunCedev({"wifi", root});
    EXPECT_EQ(wifi.exit, 0);
    EXPECT_EQ(wifi.out,
              "interface WLAN1 [Adapter1]\n"
              "  associated with \"Office\" 00:11:22:33:44:55 rssi -58\n"
              "  in range \"Office\" 00:11:22:33:44:55 rssi -58 privacy 1\n"
              "  preferred 1\n"
              "    1. ssid=\"Office\" flags=0x1 privacy=0 auth=0 infra=1 keyindex=0 keylength=5 "
              "key=A0A1A2A3A4 802.1x=0 eapflags=0x0 eaptype=0 mcast=0\n"
              "radios Wifi=1\n"
              "libraries wzcsapi.dll ossvcs.dll wlanapiwzc.dll\n");
    EXPECT_NE(ce::JournalRead().find("wzc WLAN1 preferred 1: Office\n"), std::string::npos);
}

} // namespace
