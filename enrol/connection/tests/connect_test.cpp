// Server selection and connect on a fresh device: the configuration in the
// store, real sockets on loopback, the test server as the DS.
#include "enrol/connection/server_entry.h"
#include "enrol/install/sync_controller.h"

#include "platform/testing/log_capture.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/testing/phone_device.h"

#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"
#include "enrol/testing/config_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using dsserver_test::UnusedPort;

namespace {

using namespace enrol_testing;

std::string Loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::string RegText(LPCWSTR value) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                     u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent\\Status", 0, KEY_READ,
                     &key) != ERROR_SUCCESS)
        return "";
    BYTE data[512] = {};
    DWORD size = sizeof data, type = 0;
    RegQueryValueEx(key, value, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
    return ce::Utf16ToUtf8(reinterpret_cast<const WCHAR*>(data));
}

using platform_testing::LoggedAfter;

class ConnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
        // Retries wait the smallest delay taken; discovery stays off.
        Set(u"Comm", u"RetryDelay", "5001");
        Set(u"Comm", u"Broadcast", "0");
    }
    void TearDown() override {
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
    }

    // Fast clock: the retry delays pass at once.
    ce::testing::FreshDevice device_{"1000"};
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST(ServerEntryTest, EntriesAreShownByTheirHostAndConnectedWithTheirPort) {
    struct Case {
        const char16_t* entry;
        const char16_t* connect;
        int port;
        const char16_t* shown;
    };
    for (Case c :
         {Case{u"ds.example", u"ds.example", 5494, u"ds.example"},
          Case{u"10.0.0.5:5600", u"10.0.0.5", 5600, u"10.0.0.5:5600"},
          Case{u"user@ds.example/dir:6000", u"user@ds.example/dir", 6000, u"ds.example"},
          Case{u"user@ds.example:6001", u"user@ds.example", 6001, u"ds.example"},
          Case{u"http://proxy:8080/ds", u"http://proxy:8080/ds", 5494, u"http://proxy:8080/ds"},
          Case{u"socks5://gw:1080", u"socks5://gw:1080", 5494, u"socks5://gw:1080"}}) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.entry));
        ServerEntry e = ParseServerEntry(CString(c.entry));
        EXPECT_EQ(std::u16string(e.connectText), c.connect);
        EXPECT_EQ(e.port, c.port);
        EXPECT_EQ(std::u16string(e.hostPart), c.shown);
    }
    WCHAR name[32];
    MakeServerValueName(name, 0, -1);
    EXPECT_EQ(std::u16string(name), u"DeploySvr");
    MakeServerValueName(name, 0, 2);
    EXPECT_EQ(std::u16string(name), u"DeploySvr3");
    MakeServerValueName(name, 4, 0);
    EXPECT_EQ(std::u16string(name), u"PDS4_1");
}

TEST_F(ConnectTest, SweepsWidenOverThePrimaryListsThenTryTheBackupOnce) {
    // One dead server per list; the port tells the lists apart.
    int ports[3] = {UnusedPort(), UnusedPort(), UnusedPort()};
    Set(u"Connection", u"DeploySvr1", Loopback(ports[0]));
    Set(u"Connection", u"PDS1_1", Loopback(ports[1]));
    Set(u"ConnBak", u"DeploySvr1", Loopback(ports[2]));
    struct Case {
        const char* retry;
        std::vector<int> lists;
    };
    for (const Case& c :
         {Case{"1", {0, 1, 0, 1, 0, 2}}, Case{"0", {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2}}}) {
        SCOPED_TRACE(c.retry);
        Set(u"Comm", u"PDSRetry", c.retry);
        platform_testing::log_capture::Clear();
        EXPECT_FALSE(controller_->ConnectToDS());
        std::vector<int> tried;
        for (const std::string& m : LoggedAfter("EVENT: SCC: Connecting to 127.0.0.1:")) {
            int port = std::stoi(m);
            for (int l = 0; l < 3; ++l)
                if (port == ports[l]) tried.push_back(l);
        }
        EXPECT_EQ(tried, c.lists);
        EXPECT_EQ(LoggedAfter("DEBUG: SCC: Try the backup server list").size(), 1u);
        EXPECT_EQ(LoggedAfter("EVENT: SCC: Failed to connect to ").size(), c.lists.size());
    }
}

TEST_F(ConnectTest, AListIsTriedRoundRobinFromARandomEntry) {
    std::vector<int> ports = {UnusedPort(), UnusedPort(), UnusedPort()};
    for (int i = 0; i < 3; ++i) {
        WCHAR name[32];
        MakeServerValueName(name, 0, i);
        Set(u"Connection", name, Loopback(ports[i]));
    }
    std::vector<int> starts;
    for (int round = 0; round < 12; ++round) {
        platform_testing::log_capture::Clear();
        BOOL had = FALSE;
        EXPECT_FALSE(controller_->ConnectServerList(0, &had, &context_.state));
        EXPECT_TRUE(had);
        std::vector<int> order;
        for (const std::string& m : LoggedAfter("EVENT: SCC: Connecting to 127.0.0.1:"))
            order.push_back(
                int(std::find(ports.begin(), ports.end(), std::stoi(m)) - ports.begin()));
        ASSERT_EQ(order.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(order[i], (order[0] + i) % 3);
        starts.push_back(order[0]);
    }
    // Twelve rounds that all start at one entry would not be random.
    EXPECT_NE(std::count(starts.begin(), starts.end(), starts[0]), 12);
}

TEST_F(ConnectTest, TheLiveServerKeepsThePortItWasReachedOn) {
    TestServer server({"hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    Set(u"Connection", u"DeploySvr1", server.Address());
    ASSERT_TRUE(controller_->ConnectToDS());
    EXPECT_EQ(controller_->LiveList(), 0);
    EXPECT_EQ(controller_->LiveEntry(), 0);
    EXPECT_EQ(controller_->Connection().m_bConnected, 1);
    EXPECT_EQ(RegText(u"FW"), "1");
    EXPECT_EQ(RegText(u"FWHost"), server.Address());
    EXPECT_EQ(std::u16string(context_.state.liveHost), u"127.0.0.1");
    EXPECT_EQ(context_.state.livePort, DWORD(server.Port()));
    std::string shown = server.Address() + ", port=" + std::to_string(server.Port());
    EXPECT_EQ(LoggedAfter("EVENT: SCC: Connected to "), std::vector<std::string>{shown});
    EXPECT_EQ(LoggedAfter("ERROR: Connecting to DS at: "),
              std::vector<std::string>{server.Address()});

    // The log upload's second connection reaches the same server.
    g_pSessionState = &context_.state;
    g_pSyncController = controller_.get();
    SC second;
    EXPECT_TRUE(CSyncConnectionController::Connect(second));
    g_pSessionState = nullptr;
    g_pSyncController = nullptr;
    EXPECT_TRUE(
        server.WaitFor([](const Events& e) { return FramesOf(e, -1, "accept").size() == 2; }));
}

TEST_F(ConnectTest, TheBackupListAnswersWhenThePrimaryDoesNot) {
    TestServer server({"hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    Set(u"Connection", u"DeploySvr1", Loopback(UnusedPort()));
    Set(u"ConnBak", u"DeploySvr1", server.Address());
    ASSERT_TRUE(controller_->ConnectToDS());
    EXPECT_EQ(context_.state.livePort, DWORD(server.Port()));
    EXPECT_EQ(LoggedAfter("EVENT: SCC: Failed to connect to ").size(), 4u);
}

TEST_F(ConnectTest, GatesEndThePassWithoutAnAttempt) {
    platform_testing::InstallFakePhone(device_, {"Coredll.dll", "CellCore.dll"});
    Set(u"Connection", u"DeploySvr1", "127.0.0.1:9");
    struct Case {
        const char* name;
        std::vector<std::pair<LPCWSTR, const char*>> settings;
        std::vector<std::pair<const char*, const char*>> profile;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"rejected", {{u"TCFlag", "4"}}, {}, "DEBUG: TCFlag is REJECTED, will not connect."},
        {"never connect", {{u"ConnMode", "2"}}, {}, nullptr},
        {"only cellular data",
         {{u"TryOnGprs", "0"}},
         {{"Entries", "1"}, {"Entry1", "1,2,0x10,60,10.1.2.3,GPRS"}},
         "DEBUG: Connect 127.0.0.1:9: No connection on GPRS"},
        {"voice call",
         {{u"RetryOnVoice", "0"}},
         {{"Lines", "Cellular Line"}, {"HeldCalls", "1"}},
         "DEBUG: Connect 127.0.0.1:9: No connection on voice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_testing::log_capture::Clear();
        for (auto [name, value] : c.settings)
            Set(name == std::u16string(u"TCFlag") ? u"Info" : u"Comm", name, value);
        for (auto [key, value] : c.profile)
            ce::ProfileSet(std::string(key).rfind("Entr", 0) == 0 ? "ConnMgr" : "Telephony", key,
                           value);
        EXPECT_FALSE(controller_->ConnectToDS());
        EXPECT_TRUE(LoggedAfter("EVENT: SCC: Connecting to ").empty());
        if (c.line) {
            EXPECT_TRUE(platform_testing::Logged(c.line)) << c.line;
        }
        for (auto [name, value] : c.settings)
            ASSERT_TRUE(CBexaConfig::WriteProfileString(
                name == std::u16string(u"TCFlag") ? u"Info" : u"Comm", name, nullptr));
        for (auto [key, value] : c.profile)
            ce::ProfileSet(std::string(key).rfind("Entr", 0) == 0 ? "ConnMgr" : "Telephony", key,
                           "");
    }
}

} // namespace

namespace {

TEST_F(ConnectTest, WithNoServerAtAllDiscoveryStartsOnceAndThePassWaitsForIt) {
    Set(u"Comm", u"Broadcast", "1");
    ce::ProfileSet("Power", "ACLineStatus", "0");
    // Right after start: no discovery yet, the wait is the suspend time-out
    // (300 seconds without a setting) plus a minute. The clock runs at host
    // speed here, so a slow host cannot make the 30 seconds pass.
    ce::testing::SetClockScale("1");
    g_dwStartTick = GetTickCount();
    EXPECT_FALSE(controller_->ConnectToDS());
    ce::testing::SetClockScale("1000");
    EXPECT_EQ(controller_->IdleWait(), 360000u);
    EXPECT_TRUE(LoggedAfter("DEBUG: SCC: Start broadcasting").empty());

    // Later: discovery starts and the pass waits for it, then one second.
    for (int pass = 0; pass < 2; ++pass) {
        controller_->SetIdleWait(10000);
        g_dwStartTick = GetTickCount() - 40000;
        EXPECT_FALSE(controller_->ConnectToDS());
        EXPECT_EQ(g_dwStartTick, 0u);
        EXPECT_EQ(controller_->IdleWait(), 1000u);
    }
    // The first thread still runs: no second one.
    EXPECT_EQ(LoggedAfter("DEBUG: SCC: Start broadcasting").size(), 1u);
    EXPECT_TRUE(LoggedAfter("EVENT: SCC: Connecting to ").empty());
}

std::u16string AppValue(LPCWSTR name) {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(name, value, &size)) return u"(none)";
    return value;
}

TEST_F(ConnectTest, TheConfiguredRootCertificateIsWrittenForTheChannel) {
    std::filesystem::path file = device_.Fs() / "Windows" / "FWRootCA.cer";
    std::filesystem::create_directories(file.parent_path());
    // TLS off: nothing to do.
    EXPECT_EQ(controller_->InstallRootCA(), 1);
    EXPECT_FALSE(controller_->ApplyTLSSetting());
    EXPECT_EQ(AppValue(u"TLS"), u"0");
    EXPECT_FALSE(std::filesystem::exists(file));

    Set(u"Comm", u"TLS", "1");
    EXPECT_EQ(controller_->InstallRootCA(), 0);
    EXPECT_EQ(LoggedAfter("ERROR: SCC: Root cert data not found").size(), 1u);

    // Upper-case hexadecimal, high digit first; an odd last digit is a high half.
    Set(u"Comm", u"RootCA_Cert", "3082A0FF7");
    EXPECT_TRUE(controller_->ApplyTLSSetting());
    EXPECT_EQ(AppValue(u"TLS"), u"1");
    EXPECT_EQ(AppValue(u"RootCA"), u"\\Windows\\FWRootCA.cer");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x30\x82\xA0\xFF\x70", 5));
}

} // namespace

namespace {

TEST_F(ConnectTest, ConnectionModeOneWaitsForTheConnectEvent) {
    Set(u"Connection", u"DeploySvr1", Loopback(UnusedPort()));
    Set(u"Comm", u"ConnMode", "1");
    BOOL had = FALSE;
    // Not set, and the loop is told to stop: the list ends untried.
    SetEvent(context_.state.stopEvent);
    EXPECT_FALSE(controller_->ConnectServerList(0, &had, &context_.state));
    EXPECT_TRUE(LoggedAfter("EVENT: SCC: Connecting to ").empty());
    ResetEvent(context_.state.stopEvent);

    // Somebody sets it: the attempt goes ahead.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, u"FW.Conn.Event");
    ASSERT_TRUE(event);
    SetEvent(event);
    EXPECT_FALSE(controller_->ConnectServerList(0, &had, &context_.state));
    EXPECT_EQ(LoggedAfter("EVENT: SCC: Connecting to ").size(), 1u);
    CloseHandle(event);
}

} // namespace
