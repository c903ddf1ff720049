#include "platform/log.h"
#include "platform/net/cellcore.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/conn_stat.h"
#include "platform/net/sms_lib.h"
#include "platform/net/tapi_helper.h"

#include "ce/testing/shared_object.h"
#include "platform/testing/phone_device.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using ce::testing::FreshDevice;
using platform_testing::InstallFakePhone;
using platform_testing::LogFileCount;

namespace {

std::string Narrow(const WCHAR* s) {
    return ce::Utf16ToUtf8(ce::View(s));
}

void SetPhone(std::initializer_list<std::pair<const char*, const char*>> values,
              const char* section = "Telephony") {
    for (auto& [key, value] : values)
        ce::ProfileSet(section, key, value);
}

TEST(Cellular, WithoutPhoneLibrariesEverythingAnswersNothing) {
    FreshDevice device;
    EXPECT_FALSE(CTAPIHelper::ReadLineInfo());
    EXPECT_EQ(CTAPIHelper::IsVoiceCallActive(), 0);
    EXPECT_EQ(CTAPIHelper::LineInfo().phoneNumber[0], 0);
    EXPECT_EQ(GetConnectionTypes(0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(E_NOTIMPL));
    EXPECT_FALSE(HasExistingConnection());
    WCHAR number[32] = {};
    DWORD size = 32;
    EXPECT_FALSE(GetSmsPhoneNumber(number, &size));
    HANDLE held[kHeldConnections] = {reinterpret_cast<HANDLE>(0x7E57)};
    EXPECT_EQ(ConnMgrHangup(held, 0), E_NOTIMPL);
    EXPECT_EQ(held[0], nullptr);

    EXPECT_EQ(LogFileCount(device, "CTAPIHelper load fail"), 1); // the voice test does not re-read
    EXPECT_EQ(LogFileCount(device, "Failed to load cellcore"), 3);
    EXPECT_EQ(LogFileCount(device, "SmsLib: Error 126 loading sms.dll"), 1);
    EXPECT_EQ(LogFileCount(device, "ConnMgr: Hangup 80004001"), 1);
    EXPECT_EQ(CellCoreReferences(), 0);
}

TEST(Cellular, IncompleteLibrariesAreNotUsed) {
    FreshDevice device;
    // A CellCore without its line entries, an sms.dll without the number call.
    ASSERT_TRUE(
        ce::testing::BuildSharedObject(device.Fs() / "Windows" / "CellCore.dll",
                                       "int SimInitialize(void) { return 0; }\n"
                                       "int ConnMgrQueryDetailedStatus(void) { return 0; }\n"));
    ASSERT_TRUE(ce::testing::BuildSharedObject(device.Fs() / "Windows" / "sms.dll",
                                               "int SmsSendMessage(void) { return 0; }\n"));
    EXPECT_FALSE(LoadCellCore());
    EXPECT_EQ(g_CellCore.SimInitialize, nullptr);
    EXPECT_EQ(GetConnectionTypes(0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(E_NOTIMPL));
    HMODULE sms = nullptr;
    FARPROC proc = nullptr;
    EXPECT_EQ(SmsLib::GetProc(&sms, u"SmsGetPhoneNumber", &proc), E_NOTIMPL);
    EXPECT_NE(sms, nullptr);
    FreeLibraryAndClear(&sms);
    EXPECT_EQ(sms, nullptr);
    EXPECT_EQ(LogFileCount(device, "SmsLib: Error 127 finding function SmsGetPhoneNumber"), 1);
    EXPECT_EQ(LogFileCount(device, "Failed to load cellcore"), 2);
}

TEST(Cellular, CellCoreWithoutConnectionManagerGivesNotImplemented) {
    FreshDevice device;
    std::string source;
    for (const char* name : {"SimInitialize", "SimGetDevCaps", "SimDeinitialize",
                             "lineGetGeneralInfo", "lineGetCurrentSystemType",
                             "lineGetCurrentOperator", "lineGetEquipmentState", "lineGetGPRSClass"})
        source += std::string("int ") + name + "(void) { return -1; }\n";
    ASSERT_TRUE(ce::testing::BuildSharedObject(device.Fs() / "Windows" / "CellCore.dll", source));
    ASSERT_TRUE(LoadCellCore());
    EXPECT_EQ(g_CellCore.ConnMgrQueryDetailedStatus, nullptr);
    ReleaseCellCore();
    EXPECT_EQ(GetConnectionTypes(0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(E_NOTIMPL));
    EXPECT_EQ(LogFileCount(device, "Failed to load cellcore"), 0);
}

struct LineCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> telephony;
    std::vector<const char*> libraries;
    const char* smsNumber;
    bool found;
    std::string phone;
    const char* imei;
    const char* imsi;
};

TEST(Cellular, ReadLineInfo) {
    std::string longName(400, 'x'); // more than the first records hold
    std::string longNumber(300, '5');
    std::string longImei(130, '1'); // 262 bytes with its NUL: not taken
    const std::vector<LineCase> cases = {
        {"cellular line second",
         {{"Lines", "Modem|Cellular Line"},
          {"Address", "+4912345"},
          {"Imei", "356938035643809"},
          {"Imsi", "262011234567890"}},
         {"Coredll.dll", "CellCore.dll", "sms.dll"},
         "+49999",
         true,
         "+4912345",
         "356938035643809",
         "262011234567890"},
        {"long names fetched again",
         {{"Lines", longName + "|Cellular Line"}, {"Address", longNumber}},
         {"Coredll.dll", "CellCore.dll"},
         nullptr,
         true,
         longNumber.substr(0, 259),
         "",
         ""},
        {"no address: number from sms",
         {{"Lines", "Cellular Line"}, {"Imei", "35-1"}},
         {"Coredll.dll", "CellCore.dll", "sms.dll"},
         "+49999",
         true,
         "+49999",
         "35-1",
         ""},
        {"without CellCore no IMEI",
         {{"Lines", "Cellular Line"}, {"Address", "+1"}, {"Imei", "35"}},
         {"Coredll.dll"},
         nullptr,
         true,
         "+1",
         "",
         ""},
        {"identity cut before non-ASCII",
         {{"Lines", "Cellular Line"},
          {"Imei", "3569\xC3\xA9"
                   "12"},
          {"Imsi", longImei}},
         {"Coredll.dll", "CellCore.dll"},
         nullptr,
         true,
         "",
         "3569",
         ""},
        {"no cellular line",
         {{"Lines", "Modem|cellular line"}, {"Address", "+1"}, {"Imei", "35"}},
         {"Coredll.dll", "CellCore.dll", "sms.dll"},
         "+49999",
         false,
         "+49999",
         "",
         ""},
        {"line does not open",
         {{"Lines", "Cellular Line"}, {"OpenFails", "1"}, {"Imei", "35"}},
         {"Coredll.dll", "CellCore.dll"},
         nullptr,
         false,
         "",
         "",
         ""},
        {"TAPI does not start",
         {{"Lines", "Cellular Line"}, {"InitializeFails", "1"}},
         {"Coredll.dll", "CellCore.dll", "sms.dll"},
         "+49999",
         false,
         "+49999",
         "",
         ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDevice device;
        InstallFakePhone(device, c.libraries);
        for (auto& [key, value] : c.telephony)
            ce::ProfileSet("Telephony", key, value);
        if (c.smsNumber) ce::ProfileSet("Sms", "PhoneNumber", c.smsNumber);
        EXPECT_EQ(bool(CTAPIHelper::ReadLineInfo()), c.found);
        const TapiLineInfo& info = CTAPIHelper::LineInfo();
        EXPECT_EQ(bool(info.read), c.found);
        EXPECT_EQ(info.lineDevice >= 0, c.found);
        EXPECT_EQ(Narrow(info.phoneNumber), c.phone);
        EXPECT_EQ(Narrow(info.imei), c.imei);
        EXPECT_EQ(Narrow(info.imsi), c.imsi);
        EXPECT_EQ(CellCoreReferences(), 0);
        EXPECT_EQ(LogFileCount(device, "load fail"), 0);
    }
}

struct VoiceCase {
    const char* active;
    const char* held;
    const char* pending;
    const char* calls; // media modes of the line's calls
    int voice;
};

TEST(Cellular, IsVoiceCallActive) {
    const VoiceCase cases[] = {
        {"0", "0", "0", "", 0},     {"0", "1", "0", "", 1},         {"0", "0", "1", "", 1},
        {"1", "0", "0", "0x10", 0}, {"2", "0", "0", "0x10,0x4", 1}, {"1", "0", "0", "0x8", 1},
        {"1", "0", "0", "", 0},
    };
    for (const VoiceCase& c : cases) {
        SCOPED_TRACE(std::string(c.active) + c.held + c.pending + c.calls);
        FreshDevice device;
        InstallFakePhone(device, {"Coredll.dll"});
        SetPhone({{"Lines", "Cellular Line"},
                  {"ActiveCalls", c.active},
                  {"HeldCalls", c.held},
                  {"HeldPendingCalls", c.pending},
                  {"Calls", c.calls}});
        EXPECT_EQ(CTAPIHelper::IsVoiceCallActive(), c.voice); // reads the line first
        EXPECT_EQ(LogFileCount(device, std::string("lineGetLineDevStatus(") + c.active + "-" +
                                           c.held + "-" + c.pending + ")"),
                  1);
    }
    FreshDevice device;
    InstallFakePhone(device, {"Coredll.dll"});
    SetPhone({{"Lines", "Cellular Line"}, {"ActiveCalls", "2"}, {"Calls", "0x10,0x4"}});
    EXPECT_EQ(CTAPIHelper::IsVoiceCallActive(), 1);
    EXPECT_EQ(LogFileCount(device, "lineGetCallInfo(0) : bearermode(1), mediamode(10))"), 1);
    EXPECT_EQ(LogFileCount(device, "lineGetCallInfo(1) : bearermode(1), mediamode(4))"), 1);
    // Without a cellular line, or when it no longer opens: no call.
    ce::ProfileSet("Telephony", "OpenFails", "1");
    EXPECT_EQ(CTAPIHelper::IsVoiceCallActive(), 0);
    FreshDevice plain;
    InstallFakePhone(plain, {"Coredll.dll"});
    SetPhone({{"Lines", "Modem"}, {"HeldCalls", "1"}});
    EXPECT_EQ(CTAPIHelper::IsVoiceCallActive(), 0);
}

TEST(Cellular, ConnStatBits) {
    const struct {
        DWORD type, subtype, bit;
    } rows[] = {{1, 1, 0x1},        {1, 2, 0x2},      {1, 8, 0x4},      {1, 3, 0x100000},
                {1, 4, 0x400000},   {1, 5, 0x400000}, {1, 6, 0x200000}, {1, 7, 0x800000},
                {1, 10, 0x1000000}, {1, 9, 0},        {2, 1, 0x10},     {2, 2, 0x20},
                {2, 3, 0},          {3, 0, 0x100},    {3, 7, 0x100},    {5, 1, 0x1000},
                {7, 1, 0x10000},    {7, 2, 0x20000},  {7, 3, 0},        {4, 1, 0},
                {0, 0, 0}};
    for (auto& r : rows)
        EXPECT_EQ(ConnStatBit(r.type, r.subtype), r.bit) << r.type << "/" << r.subtype;
}

class ConnectionManager : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallFakePhone(device, {"CellCore.dll"});
        g_bLogDebug = TRUE;
    }
    void TearDown() override { g_bLogDebug = FALSE; }
    void Entries(std::initializer_list<const char*> entries) {
        int n = 0;
        for (const char* e : entries)
            ce::ProfileSet("ConnMgr", "Entry" + std::to_string(++n), e);
        ce::ProfileSet("ConnMgr", "Entries", std::to_string(n));
    }
    FreshDevice device;
};

TEST_F(ConnectionManager, ConnectedTypesAndTheAddressFilter) {
    Entries({"7,1,0x10,0,169.254.2.1,ActiveSync", "2,2,0x10,77,192.168.1.5 10.0.0.9,WLAN",
             "1,2,0x1,60,,GPRS", "1,8,0x10,60,,"});
    EXPECT_EQ(GetConnectionTypes(0), 0x10024u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetConnectionTypes(inet_addr("10.0.0.9")), 0x20u);
    EXPECT_EQ(GetConnectionTypes(inet_addr("169.254.2.1")), 0x10000u);
    EXPECT_EQ(GetConnectionTypes(inet_addr("10.9.9.9")), 0u);
    EXPECT_EQ(LogFileCount(device, "ConnMgr: 0000080F 0010 2 2 77 WLAN"), 4);
    EXPECT_EQ(LogFileCount(device, "ConnMgr: 0000000F 0010 1 8 60 Unknown"), 4);
    EXPECT_EQ(CellCoreReferences(), 0);

    Entries({});
    EXPECT_EQ(GetConnectionTypes(0), 0u);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(ConnectionManager, DesktopAndWifiGiveTheirTwoBits) {
    Entries({"7,1,0x10,0,169.254.2.1,ActiveSync", "2,2,0x10,0,192.168.1.5,WLAN"});
    EXPECT_EQ(GetConnectionTypes(0), 0x10020u);
}

TEST_F(ConnectionManager, ExistingConnection) {
    // Voice never counts, nor an entry without addresses or not connected.
    Entries({"1,8,0x10,50,10.1.1.1,Voice", "2,2,0x10,50,,NoAddress", "2,1,0x1,0,10.2.2.2,Down",
             "0,0,0x10,0,10.3.3.3,"});
    EXPECT_FALSE(HasExistingConnection());
    Entries({"1,8,0x10,50,10.1.1.1,Voice", "1,2,0x10,50,10.4.4.4,"});
    EXPECT_TRUE(HasExistingConnection());
    EXPECT_EQ(LogFileCount(device, "ConnMgr: existing connection found: 1/2 Unknown"), 1);
}

TEST_F(ConnectionManager, HangupReleasesHeldSlots) {
    ce::ProfileSet("ConnMgr", "ReleaseResult", "0x80004005");
    HANDLE held[kHeldConnections] = {};
    EXPECT_EQ(ConnMgrHangup(held, 1), 0); // free slot: nothing
    EXPECT_EQ(LogFileCount(device, "ConnMgr: Hangup"), 0);
    held[1] = reinterpret_cast<HANDLE>(0x7E570001);
    EXPECT_EQ(ConnMgrHangup(held, 1), E_FAIL);
    EXPECT_EQ(held[1], nullptr);
    EXPECT_EQ(LogFileCount(device, "ConnMgr: Hangup 80004005"), 1);

    ce::ProfileSet("ConnMgr", "ReleaseResult", "0");
    held[0] = reinterpret_cast<HANDLE>(0x7E570002);
    held[3] = reinterpret_cast<HANDLE>(0x7E570003);
    ASSERT_TRUE(LoadCellCore()); // as the Wi-Fi provisioning holds it
    ConnMgrShutdown(held);
    for (HANDLE h : held)
        EXPECT_EQ(h, nullptr);
    EXPECT_EQ(LogFileCount(device, "ConnMgr: Hangup 00000000"), 2);
    EXPECT_EQ(CellCoreReferences(), 0);
}

} // namespace
