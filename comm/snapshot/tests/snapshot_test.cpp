#include "comm/snapshot/device_info_msg.h"
#include "comm/snapshot/ds_factory.h"
#include "comm/snapshot/ds_message_table.h"
#include "comm/snapshot/snapshot_keys.h"

#include "platform/testing/log_capture.h"
#include "comm/testing/python_peer.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <variant>

namespace {

std::string U8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Keys of a list text in order (values may hold ";" inside quotes).
std::vector<std::string> Keys(const std::u16string& text) {
    std::vector<std::string> keys;
    std::string s = U8(text), cur;
    bool quoted = false, inKey = true;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ';') {
            inKey = true;
            continue;
        }
        if (inKey && c == '=') {
            keys.push_back(cur);
            cur.clear();
            inKey = false;
        } else if (inKey) {
            cur += c;
        }
    }
    return keys;
}

// A record as the collection fills it on a typical device.
void Prepare(CDeviceSnapshot& s) {
    s.Reset();
    s.m_bVersionMajor = 5, s.m_bVersionMinor = 6, s.m_wBuild = 1, s.m_bProductID = 5;
    s.m_nType = 1;
    s.m_strID = u"DEV-1";
    s.m_strName = u"Scanner-7";
    s.m_strExchangeIds = u"EX1";
    s.m_strClass = u"Handheld";
    s.m_strZda = u"\\IPSM\\zda.ini";
    s.m_info.Set(u"Site", u"North", true);
    s.m_info.Set(u"Group", u"A=B", true);
    s.m_dwTCFlag = 0;
    s.m_strIP = u"127.0.0.1";
    s.m_nIPType = 2;
    s.m_dwConnStat = 4;
    s.m_qwTotalSpace = 1000000, s.m_qwFreeSpace = 500000;
    s.m_qwTotalMem = 64000, s.m_qwFreeMem = 32000;
    s.m_strMAC = u"00-11-22-33-44-55";
    s.m_strIMSINumber = u"2620100";
    s.m_strSerialNumber = u"35000";
    s.m_strSSF = u"\\Storage Card";
    s.m_strPlatform = u"PocketPC";
    s.m_strOEM = u"Maker X";
    s.m_dwProcessor = 2577;
    s.m_dwOSVer = 5 * 65536 + 2;
    s.m_dwOSType = 104;
    s.m_strCpuName = u"ARM (624MHz)";
    s.m_certs.Set(u"CERT1", u"CA@@01@@me@@2020-01-01 00:00:00@@2030-01-01 00:00:00", true);
    s.m_certs.Set(u"CERT2", u"CA@@02@@you@@2020-01-01 00:00:00@@2030-01-01 00:00:00", true);
    s.m_strHardwareSerial = u"HW9";
}

std::u16string Build(CDeviceSnapshot& s) {
    CWireNameValueList l(u'"');
    s.BuildList(l, true);
    return l.ToString();
}

using platform_testing::LoggedPart;

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override { platform_testing::log_capture::Clear(); }
    std::filesystem::path Cache() { return device.Fs() / "Temp" / "snapshot.bin"; }
    ce::testing::FreshDevice device;
};

const std::vector<std::string> kComplete = {"SnapshotID",   "Version",
                                            "Build",        "Type",
                                            "ProductID",    "NameType",
                                            "ID",           "Name",
                                            "ExchangeIds",  "Class",
                                            "Zda",          "Info",
                                            "TCFlag",       "DeviceTime",
                                            "IP",           "IPType",
                                            "ConnStat",     "TotalSpace",
                                            "FreeSpace",    "TotalMem",
                                            "FreeMem",      "TotalExternal",
                                            "FreeExternal", "Power",
                                            "Power2",       "MAC",
                                            "SSID",         "RSSI",
                                            "IMSINumber",   "PhoneNumber",
                                            "SerialNumber", "Carrier",
                                            "InRoaming",    "CellSignal",
                                            "SSF",          "Cab",
                                            "Platform",     "OEM",
                                            "Processor",    "OSVer",
                                            "OSType",       "CpuName",
                                            "SPVer",        "FKV",
                                            "Programs",     "CERT1",
                                            "CERT2",        "CustomData",
                                            "Profile",      "HardwareSerial",
                                            "DCRV",         "TEMRV",
                                            "ARV",          "GRV",
                                            "RpaConfigID"};

TEST_F(Snapshot, CompleteThenPartialWithTheCache) {
    CDeviceSnapshot s;
    Prepare(s);
    std::u16string first = Build(s);
    EXPECT_EQ(Keys(first), kComplete);
    EXPECT_EQ(first.rfind(u"SnapshotID=1;Version=1286;Build=1;Type=1;ProductID=5;NameType=0;"
                          u"ID=\"DEV-1\";Name=\"Scanner-7\";",
                          0),
              0u);
    EXPECT_NE(first.find(u"Info=\"Site:\"North\"|Group:\"A:B\"\""), std::u16string::npos);
    EXPECT_NE(first.find(u"TotalExternal=18446744073709551615;"), std::u16string::npos);
    EXPECT_NE(first.find(u"Power=255;"), std::u16string::npos);
    EXPECT_TRUE(LoggedPart("EVENT: Creating complete snapshot"));
    EXPECT_TRUE(LoggedPart("EVENT: Cached snapshot not found"));
    EXPECT_FALSE(std::filesystem::exists(Cache())); // nothing sent yet

    // The cache: a big-endian byte count, the complete text in UTF-16LE and
    // its terminator.
    DeviceInfoMsg sent;
    Prepare(sent.m_snapshot);
    MB frame;
    sent.Serialize(frame);
    sent.Sent();
    std::ifstream f(Cache(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), {}};
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(ReadBE32((const BYTE*)bytes.data()), DWORD(bytes.size() - 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
    std::u16string cached;
    for (size_t i = 4; i + 3 < bytes.size(); i += 2)
        cached += char16_t((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
    EXPECT_EQ(Keys(cached), kComplete);
    EXPECT_EQ(cached.rfind(u"SnapshotID=1;", 0), 0u);

    platform_testing::log_capture::Clear();
    CDeviceSnapshot again;
    Prepare(again);
    std::u16string second = Build(again);
    EXPECT_TRUE(LoggedPart("EVENT: Creating partial snapshot (ID=2)"));
    EXPECT_EQ(second.rfind(u"SnapshotID=2;", 0), 0u);
    EXPECT_EQ(Keys(second), (std::vector<std::string>{
                                "SnapshotID", "Version",     "Build",    "Type",  "ProductID",
                                "ID",         "ExchangeIds", "Class",    "Zda",   "Info",
                                "TCFlag",     "DeviceTime",  "IP",       "SSID",  "RSSI",
                                "SSF",        "Cab",         "Platform", "OEM",   "Processor",
                                "OSVer",      "OSType",      "CERT1",    "CERT2", "HardwareSerial",
                                "DCRV",       "TEMRV",       "ARV",      "GRV",   "RpaConfigID"}));

    // A change of free space alone adds only that key; %AUTONUM% keeps Name.
    again.m_qwFreeSpace = 400000;
    again.m_strName = u"Scanner-%AUTONUM%";
    std::vector<std::string> keys = Keys(Build(again));
    std::vector<std::string> extra;
    for (auto& k : keys)
        if (k == "FreeSpace" || k == "Name") extra.push_back(k);
    EXPECT_EQ(extra, (std::vector<std::string>{"Name", "FreeSpace"}));
    EXPECT_EQ(keys.size(), 32u);
}

TEST_F(Snapshot, AFailedSendKeepsTheOldCache) {
    DeviceInfoMsg first;
    Prepare(first.m_snapshot);
    MB frame;
    first.Serialize(frame);
    first.Sent();

    // Built and serialised, but the send failed: no Sent().
    DeviceInfoMsg lost;
    Prepare(lost.m_snapshot);
    lost.m_snapshot.m_qwFreeSpace = 1;
    lost.Serialize(frame);

    CDeviceSnapshot next;
    Prepare(next);
    next.m_qwFreeSpace = 1;
    std::u16string text = Build(next);
    EXPECT_EQ(text.rfind(u"SnapshotID=2;", 0), 0u);
    EXPECT_NE(text.find(u";FreeSpace=1;"), std::u16string::npos);
}

TEST_F(Snapshot, BrokenCachesStartOver) {
    std::filesystem::create_directories(Cache().parent_path());
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string start;
        bool error;
    } cases[] = {
        {"empty", "", u"SnapshotID=1;", true},
        {"cut", std::string("\0\0\0\x40", 4) + "S\0n\0", u"SnapshotID=1;", true},
        {"unrelated text", std::string("\0\0\0\x08", 4) + std::string("a\0b\0c\0\0\0", 8),
         u"SnapshotID=2;", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(Cache(), std::ios::binary) << c.bytes;
        platform_testing::log_capture::Clear();
        CDeviceSnapshot s;
        Prepare(s);
        std::u16string text = Build(s);
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << U8(text.substr(0, 20));
        EXPECT_EQ(LoggedPart("ERROR: Error loading cached snapshot [13]"), c.error);
        if (!c.error) {
            // Against reset values: changed sizes are sent, the external ones
            // (still all-ones) are not.
            auto keys = Keys(text);
            EXPECT_NE(std::find(keys.begin(), keys.end(), "FreeSpace"), keys.end());
            EXPECT_EQ(std::find(keys.begin(), keys.end(), "TotalExternal"), keys.end());
            EXPECT_EQ(std::find(keys.begin(), keys.end(), "Power"), keys.end());
            EXPECT_NE(std::find(keys.begin(), keys.end(), "MAC"), keys.end());
        }
    }
}

TEST_F(Snapshot, PhoneStatusHidesTheImsi) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD status = 0x10;
    RegSetValueEx(key, u"Status", 0, REG_DWORD, (const BYTE*)&status, 4);
    RegCloseKey(key);
    CDeviceSnapshot s;
    Prepare(s);
    auto keys = Keys(Build(s));
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "IMSINumber"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "PhoneNumber"), keys.end());
}

TEST_F(Snapshot, TextReadsBack) {
    CDeviceSnapshot s;
    Prepare(s);
    s.m_dwSnapshotID = 9;
    CWireNameValueList l(u'"');
    s.BuildList(l, false);
    MB mb;
    mb.PushString(l.ToString());
    CDeviceSnapshot r;
    ASSERT_TRUE(r.ParseList(mb));
    EXPECT_EQ(r.m_dwSnapshotID, 9u);
    EXPECT_EQ(r.m_bVersionMajor, 5);
    EXPECT_EQ(r.m_bVersionMinor, 6);
    EXPECT_EQ(r.m_info.ToString(), s.m_info.ToString());
    EXPECT_EQ(r.m_certs.ToString(), s.m_certs.ToString());
    EXPECT_EQ(r.m_qwFreeSpace, 500000u);
    EXPECT_EQ(r.m_qwTotalExternal, ~0ULL);
    EXPECT_EQ(r.m_strCpuName, u"ARM (624MHz)");
    EXPECT_EQ(r.m_dwOSVer, s.m_dwOSVer);
    EXPECT_GT(r.m_llDeviceTime, 0);
    MB none;
    EXPECT_FALSE(r.ParseList(none));
}

// Gives every member the table names a value of its own (n counts up).
void FillFromTable(CDeviceSnapshot& s) {
    using namespace snapshot_keys;
    int n = 1;
    for (const Key& key : All()) {
        ++n;
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Text>) {
                    std::string t = "t" + std::to_string(n);
                    s.*v.m = CString(std::u16string(t.begin(), t.end()));
                } else if constexpr (std::is_same_v<V, Nested> || std::is_same_v<V, Programs>) {
                    std::string t = "program" + std::to_string(n);
                    (s.*v.m).Set(std::u16string(t.begin(), t.end()), u"v", true);
                } else if constexpr (std::is_same_v<V, Flag>) {
                    s.*v.m = 1;
                } else if constexpr (requires { v.m; }) {
                    s.*v.m = static_cast<std::decay_t<decltype(s.*v.m)>>(n);
                }
            },
            key.value);
    }
    s.m_bVersionMajor = 7, s.m_bVersionMinor = 3;
    s.m_certs.Set(u"CERT1", u"c1", true);
}

std::vector<std::string> Differences(CDeviceSnapshot& a, CDeviceSnapshot& b) {
    using namespace snapshot_keys;
    std::vector<std::string> names;
    for (const Key& key : All()) {
        bool same = std::visit(
            [&](const auto& v) {
                if constexpr (requires { v.m; }) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(a.*v.m)>,
                                                 CWireNameValueList>)
                        return (a.*v.m).ToString() == (b.*v.m).ToString();
                    else
                        return a.*v.m == b.*v.m;
                } else {
                    return true;
                }
            },
            key.value);
        if (!same) names.push_back(U8(key.name));
    }
    return names;
}

// Each key a complete snapshot writes reads back into the member it came
// from; a device that is not a full one reads none of the full-only keys.
TEST_F(Snapshot, EveryKeyOfTheTableReadsBack) {
    for (LONG type : {1, 2}) {
        SCOPED_TRACE(type);
        CDeviceSnapshot s;
        FillFromTable(s);
        s.m_nType = type;
        CWireNameValueList l(u'"');
        s.BuildList(l, false);
        MB mb;
        mb.PushString(l.ToString());
        CDeviceSnapshot r;
        ASSERT_TRUE(r.ParseList(mb));
        EXPECT_EQ(r.m_bVersionMajor, 7);
        EXPECT_EQ(r.m_bVersionMinor, 3);
        EXPECT_EQ(r.m_certs.ToString(), s.m_certs.ToString());
        std::vector<std::string> notRead;
        for (const snapshot_keys::Key& key : snapshot_keys::All())
            if (type != 1 && key.scope != snapshot_keys::Scope::Any)
                notRead.push_back(U8(key.name));
        EXPECT_EQ(Differences(r, s), notRead);
    }
}

TEST_F(Snapshot, MessageReadByThePeer) {
    DeviceInfoMsg m;
    Prepare(m.m_snapshot);
    m.m_data.Append("abc", 3);
    MB frame;
    m.Serialize(frame);
    auto answers =
        comm_test::AskPython({"ds 1 " + ce::testing::ToHex(frame.Data(), frame.Length())});
    ASSERT_EQ(answers.size(), 1u);
    auto w = comm_test::Words(answers[0], 3);
    ASSERT_EQ(w[0], "OK");
    EXPECT_EQ(w[1], ce::testing::ToHex(frame.Data(), frame.Length()));
    EXPECT_NE(w[2].find("\"snapshot\": \"SnapshotID=1;Version=1286;"), std::string::npos);
    EXPECT_NE(w[2].find("\"data\": \"616263\""), std::string::npos);

    std::unique_ptr<DSMsg> back(CreateDSMessage(22));
    ASSERT_TRUE(back->Deserialize(frame));
    auto& info = static_cast<DeviceInfoMsg&>(*back);
    EXPECT_EQ(info.m_snapshot.m_strID, u"DEV-1");
    EXPECT_EQ(info.m_data.Length(), 3);
}

TEST(DSFactory, KnownTypesOnly) {
    for (int t = 0; t < 256; ++t) {
        std::unique_ptr<DSMsg> m(CreateDSMessage(t));
        bool known = (t >= 21 && t <= 31) || t == 33 || t == 100;
        ASSERT_EQ(m != nullptr, known) << t;
        if (!m) continue;
        EXPECT_EQ(m->Type(), t);
        EXPECT_EQ(m->m_nId, -1);
        EXPECT_EQ(m->m_hdr.bByte10, t == 100 ? 0 : 1);
        EXPECT_EQ(m->m_nCompressLevel, 1);
        EXPECT_EQ(m->m_nScramble, 1);
    }
    std::unique_ptr<DSMsg> named(CreateDSMessage(27));
    EXPECT_EQ(std::u16string(named->GetName()), u"DeviceMessageMsg");
    std::unique_ptr<DSMsg> unnamed(CreateDSMessage(29));
    EXPECT_EQ(unnamed->GetName(), nullptr);
}

// The pump's dispatch and the factory agree: each type reaches its handler as
// the very class it was built as, and a type without a class reaches none.
TEST(DSFactory, DispatchHandsOverTheBuiltClass) {
    for (int t = 0; t < 256; ++t) {
        std::unique_ptr<DSMsg> built(CreateDSMessage(t));
        PulseMsg plain;
        plain.m_hdr.bType = BYTE(t);
        DSMsg& msg = built ? *built : plain;
        const std::type_info* handled = nullptr;
        bool found = DispatchDSMessage(msg, [&](auto& typed) { handled = &typeid(typed); });
        ASSERT_EQ(found, built != nullptr) << t;
        ASSERT_EQ(handled != nullptr, found) << t;
        if (found) {
            const DSMsg& made = *built;
            EXPECT_EQ(*handled, typeid(made)) << t;
        }
    }
}

} // namespace
