#include "platform/log.h"
#include "platform/net/conn_stat.h"
#include "platform/net/hal_device_id.h"
#include "platform/net/ip_helper.h"
#include "platform/net/ndis_adapter.h"

#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>

using ce::testing::FreshDevice;
using platform_testing::LogFileHas;

namespace {

using Keys = std::map<std::string, std::string>;

// Adds [Adapter<n>] with the keys given and raises [Adapters] Count.
void AddAdapter(const Keys& keys) {
    long long n = ce::ProfileGetInt("Adapters", "Count", 0) + 1;
    for (auto& [key, value] : keys)
        ce::ProfileSet("Adapter" + std::to_string(n), key, value);
    ce::ProfileSet("Adapters", "Count", std::to_string(n));
}

std::string Narrow(const WCHAR* s) {
    return ce::Utf16ToUtf8(ce::View(s));
}

const Keys kGood = {
    {"Name", "ETH1"}, {"Index", "9"}, {"Mac", "00:0A:0B:0C:0D:0E"}, {"Ip", "10.0.0.9"}};

TEST(Adapters, PrimaryAdapterSkipsPlaceholderAddresses) {
    struct Case {
        const char* what;
        Keys candidate; // index 1; the good adapter has index 9
        bool primary;
    };
    const Case cases[] = {
        {"valid", {{"Mac", "00:50:56:01:02:03"}, {"Ip", "10.0.0.1"}}, true},
        {"no address", {{"Mac", "00:50:56:01:02:03"}, {"Ip", "0.0.0.0"}}, false},
        {"loopback", {{"Mac", "00:50:56:01:02:03"}, {"Ip", "127.0.0.1"}}, false},
        {"USB cradle", {{"Mac", "00:50:56:01:02:03"}, {"Ip", "192.168.55.101"}}, false},
        {"desktop link", {{"Mac", "00:50:56:01:02:03"}, {"Ip", "169.254.2.1"}}, false},
        {"zero MAC", {{"Mac", "00:00:00:00:02:03"}, {"Ip", "10.0.0.1"}}, false},
        {"MAC 01020304", {{"Mac", "01:02:03:04:05:06"}, {"Ip", "10.0.0.1"}}, false},
        {"MAC 11223344", {{"Mac", "11:22:33:44:55:66"}, {"Ip", "10.0.0.1"}}, false},
        {"MAC of 8 bytes", {{"Mac", "00:50:56:01:02:03:04:05"}, {"Ip", "10.0.0.1"}}, false},
        {"no MAC", {{"Ip", "10.0.0.1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice device;
        AddAdapter(kGood);
        Keys candidate = c.candidate;
        candidate["Name"] = "CAND1";
        candidate["Index"] = "1";
        AddAdapter(candidate);
        IP_ADAPTER_INFO record{};
        EXPECT_EQ(FindPrimaryAdapter(&record), c.primary ? 1 : 9);
        EXPECT_STREQ(record.AdapterName, c.primary ? "CAND1" : "ETH1");
        WCHAR mac[32];
        EXPECT_TRUE(GetMacAddressString(mac));
        EXPECT_EQ(Narrow(mac), c.primary ? "005056010203" : "000A0B0C0D0E");
    }
}

TEST(Adapters, CradleOnlyDeviceAndDeviceWithoutAdapters) {
    FreshDevice device;
    WCHAR mac[32] = u"x";
    EXPECT_EQ(GetAdaptersInfoList(), nullptr);
    EXPECT_EQ(FindPrimaryAdapter(nullptr), -1);
    EXPECT_FALSE(GetMacAddressString(mac));
    EXPECT_EQ(mac[0], 0);

    AddAdapter({{"Name", "USB Cable:"},
                {"Index", "2"},
                {"Mac", "00:50:56:01:02:03"},
                {"Ip", "192.168.55.101"}});
    EXPECT_EQ(FindPrimaryAdapter(nullptr), -1);
    auto list = GetAdaptersInfoList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetAdapterConnectionType(*reinterpret_cast<IP_ADAPTER_INFO*>(list.get())), 0x10000u);
    EXPECT_FALSE(GetMacAddressString(mac));
}

TEST(Adapters, WirelessAdapterGivesTheMacAddress) {
    FreshDevice device;
    AddAdapter(kGood);
    AddAdapter({{"Name", "WLAN1"},
                {"Index", "12"},
                {"Mac", "AA:BB:CC:DD:EE:01"},
                {"Ip", "0.0.0.0"},
                {"Wireless", "1"}});
    WCHAR mac[32];
    EXPECT_TRUE(GetMacAddressString(mac));
    EXPECT_EQ(Narrow(mac), "AABBCCDDEE01");
    IP_ADAPTER_INFO record{};
    EXPECT_TRUE(GetWirelessAdapterInfo(&record));
    EXPECT_STREQ(record.AdapterName, "WLAN1");
}

TEST(Adapters, ConnectionTypeOfEachKindOfAdapter) {
    struct Case {
        Keys keys;
        DWORD bits;
    };
    const Case cases[] = {
        {{{"Type", "71"}}, 0x20},
        {{{"Name", "usb cable:"}}, 0x10000},
        {{{"PhysicalMedium", "1"}}, 0x20},
        {{{"PhysicalMedium", "9"}}, 0x20},
        {{{"PhysicalMedium", "10"}}, 0x100},
        {{{"PhysicalMedium", "8"}}, 0x100000},
        {{{"PhysicalMedium", "14"}}, 0x10},
        {{{"PhysicalMedium", "14"}, {"Wireless", "1"}}, 0x20},
        {{{"PhysicalMedium", "14"}, {"Wwan", "1"}}, 0x100000},
        {{{"PhysicalMedium", "0"}, {"MediaInUse", "16"}}, 0x20},
        {{{"MediaInUse", "9"}}, 0x20},
        {{{"MediaInUse", "0"}}, 0},
        {{{"Wireless", "1"}}, 0x20},
        {{{"Wwan", "1"}}, 0x100000},
        {{}, 0},
    };
    for (const Case& c : cases) {
        FreshDevice device;
        Keys keys = c.keys;
        keys.emplace("Name", "NIC1");
        AddAdapter(keys);
        auto list = GetAdaptersInfoList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(GetAdapterConnectionType(*reinterpret_cast<IP_ADAPTER_INFO*>(list.get())), c.bits)
            << ce::ProfileGet("Adapter1", "PhysicalMedium") << "/"
            << ce::ProfileGet("Adapter1", "MediaInUse");
    }
    FreshDevice device; // without the driver only the adapter's own type counts
    AddAdapter({{"Name", "NIC1"}, {"PhysicalMedium", "14"}});
    ce::ProfileSet("Adapters", "NdisDriver", "0");
    auto list = GetAdaptersInfoList();
    EXPECT_EQ(GetAdapterConnectionType(*reinterpret_cast<IP_ADAPTER_INFO*>(list.get())), 0u);
}

TEST(Adapters, WirelessAdapterAnswers) {
    FreshDevice device;
    AddAdapter(kGood);
    AddAdapter({{"Name", "WLAN1"},
                {"Wireless", "1"},
                {"Ssid", "Office"},
                {"Bssid", "00:11:22:AA:BB:CC"},
                {"Rssi", "-61"},
                // a 32-byte SSID fills its field: nothing after it may be printed
                {"BssidList", "00:11:22:AA:BB:CC/-61/Office|00:11:22:AA:BB:CD/-80/"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345/1"}});
    WirelessAdapterHolder holder;
    CreateWirelessAdapter(&holder);
    ASSERT_EQ(holder.bound, 1);
    WCHAR text[40];
    EXPECT_TRUE(holder.adapter->GetSSID(text));
    EXPECT_EQ(Narrow(text), "Office");
    EXPECT_TRUE(holder.adapter->GetBSSID(text));
    EXPECT_EQ(Narrow(text), "00:11:22:AA:BB:CC");
    LONG rssi = 0;
    EXPECT_TRUE(holder.adapter->GetRSSI(&rssi));
    EXPECT_EQ(rssi, -61);
    BYTE list[2048] = {};
    EXPECT_TRUE(holder.adapter->GetBSSIDList(list, sizeof list));
    ULONG count = 0;
    std::memcpy(&count, list, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(LogFileHas(device, "BSSID List: index=0 SSID=Office, RSSI=-61"));
    EXPECT_TRUE(
        LogFileHas(device, "BSSID List: index=1 SSID=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345, RSSI=-80"));

    ce::ProfileSet("Adapter2", "SsidLength", "32");
    EXPECT_FALSE(holder.adapter->GetSSID(text));
    EXPECT_TRUE(LogFileHas(device, "NDIS: Disassociated"));
    ce::ProfileSet("Adapter2", "SsidLength", "0");
    EXPECT_FALSE(holder.adapter->GetSSID(text));
}

TEST(Adapters, WithoutWirelessAdapterTheNullAdapterAnswersNothing) {
    for (bool driver : {true, false}) {
        FreshDevice device;
        AddAdapter(kGood);
        if (!driver) ce::ProfileSet("Adapters", "NdisDriver", "0");
        WirelessAdapterHolder holder;
        CreateWirelessAdapter(&holder);
        EXPECT_EQ(holder.bound, 0);
        ASSERT_NE(holder.adapter, nullptr);
        WCHAR text[40];
        LONG rssi = 0;
        BYTE list[16];
        EXPECT_FALSE(holder.adapter->GetSSID(text));
        EXPECT_FALSE(holder.adapter->GetBSSID(text));
        EXPECT_FALSE(holder.adapter->GetRSSI(&rssi));
        EXPECT_FALSE(holder.adapter->GetBSSIDList(list, sizeof list));
        EXPECT_EQ(LogFileHas(device, "NDIS: Error 2 opening"), !driver);
    }
}

TEST(Adapters, HalDeviceIdentifier) {
    struct Case {
        const char* what;
        const char* answer; // [Device] HalDeviceId
        int kind;
        const char* uuid; // hex, empty: none
        const char* text; // FormatHalDeviceId, empty: FALSE
    };
    // Records: size, preset offset, preset bytes, platform offset, platform bytes.
    const Case cases[] = {
        {"raw 16 bytes", "000102030405060708090A0B0C0D0E0F", 1, "000102030405060708090A0B0C0D0E0F",
         ""},
        {"16 zero bytes", "00000000000000000000000000000000", -1, "", ""},
        {"preset and platform",
         "2A000000 14000000 08000000 1C000000 0A000000 A1A2A3A4A5A6A7A8 B1B2B3B4B5B6B7B8B9BA", 0,
         "A1A2A3A4A5A6A7A8B1B2B3B4B5B6B7B8", "A1A2A3A4A5A6A7A8-B1B2B3B4B5B6B7B8B9BA"},
        {"too short together", "1C000000 14000000 04000000 18000000 04000000 A1A2A3A4 B1B2B3B4", -1,
         "", "A1A2A3A4-B1B2B3B4"},
        {"platform ID outside",
         "20000000 14000000 08000000 1C000000 40000000 A1A2A3A4A5A6A7A8 B1B2B3B4", -1, "", ""},
        {"no answer", nullptr, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice device;
        if (c.answer) ce::ProfileSet("Device", "HalDeviceId", c.answer);
        int kind = -1;
        auto id = GetHalDeviceUuid(&kind);
        std::string hex;
        for (int i = 0; id && i < 16; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", id[i]);
            hex += b;
        }
        EXPECT_EQ(hex, c.uuid);
        if (id) {
            EXPECT_EQ(kind, c.kind);
        }
        WCHAR text[81];
        EXPECT_EQ(bool(FormatHalDeviceId(text)), *c.text != 0);
        EXPECT_EQ(Narrow(text), c.text);
    }
    FreshDevice device; // long IDs are cut at 80 characters
    ce::ProfileSet("Device", "HalDeviceId",
                   "6E000000 14000000 32000000 46000000 28000000" + std::string(100, 'C') +
                       std::string(80, 'D'));
    WCHAR text[81];
    EXPECT_TRUE(FormatHalDeviceId(text));
    EXPECT_EQ(Narrow(text), std::string(80, 'C'));
}

TEST(Adapters, LocalIpText) {
    FreshDevice device;
    WCHAR text[MAX_PATH];
    EXPECT_TRUE(GetLocalIpString(text, inet_addr("10.1.2.3")));
    EXPECT_EQ(Narrow(text), "10.1.2.3");
    // The host's own name: its first address, or nothing.
    if (GetLocalIpString(text, 0)) {
        EXPECT_NE(inet_addr(Narrow(text).c_str()), INADDR_NONE);
    } else {
        EXPECT_EQ(text[0], 0);
    }
}

TEST(Adapters, HostAdaptersOnRequest) {
    FreshDevice device;
    ce::ProfileSet("Adapters", "Source", "host");
    auto list = GetAdaptersInfoList();
    ASSERT_NE(list, nullptr);
    bool loopback = false;
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(list.get()); a; a = a->Next)
        if (std::strcmp(a->IpAddressList.IpAddress.String, "127.0.0.1") == 0) loopback = true;
    EXPECT_TRUE(loopback);
    IP_ADAPTER_INFO record{};
    if (FindPrimaryAdapter(&record) >= 0) {
        EXPECT_STRNE(record.IpAddressList.IpAddress.String, "127.0.0.1");
    }
}

} // namespace
