// UDP discovery against the test server's responder, inside a network
// namespace of the test's own (tests/netns.sh): port 5494 is free there and
// broadcasts stay on its loopback.
#include "enrol/connection/discovery_packet.h"
#include "enrol/connection/server_entry.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/temp_folder.h"
#include "ce/testing/test_pki.h"
#include "tools/testing/ds_test_server.h"
#include "enrol/testing/config_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using dsserver_test::UnusedPort;
using platform_testing::Logged;

namespace {

using namespace enrol_testing;

constexpr char kInNamespace[] = "TAGSTAGE_IN_NETNS";

TEST(DiscoveryTest, RunsInANetworkNamespaceOfItsOwn) {
    if (std::getenv(kInNamespace)) GTEST_SKIP() << "the namespace's own run";
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::filesystem::path folder = ce::testing::MakeTempFolder("discovery-netns-");
    ASSERT_FALSE(folder.empty());
    std::string out = (folder / "run.txt").string();
    std::string command = std::string(TAGSTAGE_TEST_SOURCE_DIR) + "/tests/netns.sh env " +
                          kInNamespace + "=1 '" + self +
                          "' --gtest_filter='DiscoveryInNamespace*' > '" + out + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << text;
    EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

constexpr char kDeadServer[] = "127.0.0.1:9";

// Discovery writes its mark last.
bool Discovered() {
    return !Get(u"Comm", kDiscoveredServerValue).empty();
}

class DiscoveryInNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv(kInNamespace)) GTEST_SKIP() << "runs inside tests/netns.sh";
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
        ce::ProfileSet("Network", "BroadcastAddress", "127.255.255.255");
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        Set(u"Info", u"SiteName", "North");
        Set(u"Comm", u"PDSRetry", "1");
        Set(u"Comm", u"RetryDelay", "5001");
        g_dwStartTick = 0;
        std::filesystem::create_directories(device_.Fs() / "Windows");
        NewController();
    }
    void TearDown() override {
        if (!std::getenv(kInNamespace)) return;
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    // A new controller; the old one's discovery thread ends first.
    void NewController() {
        controller_.reset();
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
    }
    static std::vector<std::string> Answers(const std::vector<std::string>& specs) {
        std::vector<std::string> args;
        for (const std::string& s : specs)
            args.insert(args.end(), {"--udp-answer", s});
        return args;
    }
    static size_t Count(const TestServer& server, const char* ev) {
        return FramesOf(server.Read(), -1, ev).size();
    }

    // The clock runs 100 times faster: discovery's waits of 3 and 10 seconds
    // pass in host milliseconds.
    ce::testing::FreshDevice device_{"100"};
    ce::testing::TestPki pki_;
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(DiscoveryInNamespace, WithNoServerTheAnswerBecomesTheFirstServerOfTheNextPass) {
    TestServer server({"expect:22,hold"}, "", "", Answers({"site=NORTH,host=ds.example"}));
    ASSERT_TRUE(server.Started()) << server.Errors();
    g_dwStartTick = GetTickCount() - 40000;
    // No server at all: the pass waits for the thread.
    EXPECT_FALSE(controller_->ConnectToDS());
    EXPECT_FALSE(controller_->DiscoveryRunning());
    std::string entry = server.Address();
    EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), entry);
    EXPECT_EQ(Get(u"Comm", kDiscoveredServerValue), entry);
    EXPECT_TRUE(
        Logged("ERROR: SCC: UDP response from ds.example " + std::to_string(server.Port())));
    EXPECT_TRUE(Logged("WARNING: SCC: Discovered server " + entry +
                       " is unverified: no root certificate to check it with"));
    auto requests = FramesOf(server.Read(), -1, "udp-request");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Get("site"), "North");
    EXPECT_EQ(requests[0].Int("length"), kDiscoveryPacketSize);

    ASSERT_TRUE(controller_->ConnectToDS());
    EXPECT_TRUE(controller_->SendDeviceInfo());
    EXPECT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 22).empty(); }));
}

TEST_F(DiscoveryInNamespace, OnlyAnAcceptableAnswerIsTaken) {
    int first = UnusedPort(), second = UnusedPort();
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int port; // of the entry taken; 0: none, -1: the DS port
    };
    const std::vector<Case> cases = {
        {"a request heard back", {"kind=0,site=North"}, 0},
        {"the site in other letter case", {"site=nORTH"}, -1},
        {"no site in the answer", {"site="}, -1},
        {"another site", {"site=South"}, 0},
        {"two answers in one wait",
         {"site=South,from=" + std::to_string(first), "site=North,from=" + std::to_string(first),
          "site=North,from=" + std::to_string(second)},
         first},
        {"a short datagram", {"site=North,form=short"}, 0},
        {"a foreign datagram", {"site=North,form=foreign"}, 0},
        {"a packet and a trailing part", {"site=North,form=trailing"}, -1},
        {"two packets in one datagram", {"site=North,form=double"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBexaConfig::DeleteSection(u"Connection");
        CBexaConfig::DeleteSection(u"ConnBak");
        CBexaConfig::WriteProfileString(u"Comm", kDiscoveredServerValue, nullptr);
        Set(u"Connection", u"DeploySvr1", kDeadServer);
        TestServer server({"hold"}, "", "", Answers(c.answers));
        ASSERT_TRUE(server.Started()) << server.Errors();
        g_dwStartTick = GetTickCount() - 40000;
        EXPECT_FALSE(controller_->ConnectToDS());
        if (c.port != 0) {
            int port = c.port < 0 ? server.Port() : c.port;
            EXPECT_TRUE(Eventually(Discovered));
            EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), "127.0.0.1:" + std::to_string(port));
            EXPECT_EQ(Get(u"ConnBak", u"DeploySvr1"), kDeadServer);
        } else {
            // Three rounds answered and not taken: the device keeps asking.
            EXPECT_TRUE(Eventually([&] { return Count(server, "udp-request") >= 3; }));
            EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), kDeadServer);
            EXPECT_TRUE(controller_->DiscoveryRunning());
        }
        NewController();
    }
}

TEST_F(DiscoveryInNamespace, WithARootOnlyAServerThatVerifiesAgainstItIsTaken) {
    Set(u"Comm", u"TLS", "1");
    std::vector<std::uint8_t> der = pki_.Der("root");
    std::string hex;
    for (std::uint8_t b : der) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    Set(u"Comm", u"RootCA_Cert", hex);
    for (bool ours : {false, true}) {
        SCOPED_TRACE(ours ? "our root" : "another root");
        platform_testing::log_capture::Clear();
        Set(u"Connection", u"DeploySvr1", kDeadServer);
        std::string name = ours ? "server" : "other_server";
        TestServer server({"hold"}, pki_.Path(name + ".pem").string(),
                          pki_.Path(name + ".key").string(), Answers({"site=North"}));
        ASSERT_TRUE(server.Started()) << server.Errors();
        g_dwStartTick = GetTickCount() - 40000;
        EXPECT_FALSE(controller_->ConnectToDS());
        std::string entry = server.Address();
        if (ours) {
            EXPECT_TRUE(Eventually(Discovered));
            EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), entry);
        } else {
            EXPECT_TRUE(Eventually([] {
                return !platform_testing::LoggedAfter("ERROR: SCC: Discovered server ").empty();
            }));
            EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), kDeadServer);
            EXPECT_FALSE(Discovered());
        }
        EXPECT_FALSE(Logged("WARNING: SCC: Discovered server " + entry +
                            " is unverified: no root certificate to check it with"));
        NewController();
    }
}

TEST_F(DiscoveryInNamespace, ASecondDiscoveryKeepsTheConfiguredServersInTheBackup) {
    Set(u"Connection", u"DeploySvr1", kDeadServer);
    Set(u"Connection", u"DeploySvr2", "127.0.0.1:7");
    std::string firstEntry;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TestServer server({"hold"}, "", "", Answers({"site=North"}));
        ASSERT_TRUE(server.Started()) << server.Errors();
        g_dwStartTick = GetTickCount() - 40000;
        controller_->ConnectToDS();
        EXPECT_TRUE(
            Eventually([&] { return Get(u"Comm", kDiscoveredServerValue) == server.Address(); }));
        EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), server.Address());
        EXPECT_EQ(Get(u"ConnBak", u"DeploySvr1"), kDeadServer);
        EXPECT_EQ(Get(u"ConnBak", u"DeploySvr2"), "127.0.0.1:7");
        NewController();
    }
}

TEST_F(DiscoveryInNamespace, TheThreadEndsWhenBroadcastGoesOffOrAServerAnswersOverTcp) {
    // A short suspend time-out makes the refresh come soon.
    HKEY key = nullptr;
    DWORD seconds = 5;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                             u"System\\CurrentControlSet\\Control\\Power\\Timeouts", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, u"BattSuspendTimeout", 0, REG_DWORD, reinterpret_cast<BYTE*>(&seconds),
                  sizeof seconds);
    RegCloseKey(key);
    Set(u"Connection", u"DeploySvr1", kDeadServer);

    g_dwStartTick = GetTickCount() - 40000;
    EXPECT_FALSE(controller_->ConnectToDS());
    EXPECT_TRUE(controller_->DiscoveryRunning());
    Set(u"Comm", u"Broadcast", "0");
    EXPECT_TRUE(Eventually([&] { return !controller_->DiscoveryRunning(); }));

    Set(u"Comm", u"Broadcast", "1");
    g_dwStartTick = GetTickCount() - 40000;
    EXPECT_FALSE(controller_->ConnectToDS());
    EXPECT_TRUE(controller_->DiscoveryRunning());
    TestServer server({"hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    Set(u"Connection", u"DeploySvr1", server.Address());
    EXPECT_TRUE(controller_->ConnectToDS());
    EXPECT_TRUE(Eventually([&] { return !controller_->DiscoveryRunning(); }));
    EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), server.Address());
}

TEST(DiscoveryPacketTest, RequestsCarryTheSiteAndAnswersNeedWholePacketsAndASender) {
    BYTE request[kDiscoveryPacketSize];
    BuildDiscoveryRequest(u"North", request);
    EXPECT_EQ(request[0], 1);
    EXPECT_EQ(request[2], 0);
    EXPECT_EQ(request[48], 'N');
    EXPECT_EQ(request[49], 0);
    DiscoveryAnswer answer;
    EXPECT_FALSE(FindDiscoveryAnswer(request, sizeof request, u"North", u"10.0.0.1", 5494, answer));

    BYTE reply[kDiscoveryPacketSize];
    std::memcpy(reply, request, sizeof reply);
    reply[2] = 1;
    std::memset(reply + 4, 'h', kDiscoveryHostBytes); // no terminator
    reply[44] = 0x77;
    reply[45] = 0x15;
    ASSERT_TRUE(FindDiscoveryAnswer(reply, sizeof reply, u"NORTH", u"10.0.0.1", 5494, answer));
    EXPECT_EQ(std::string(answer.host), std::string(kDiscoveryHostBytes, 'h'));
    EXPECT_EQ(answer.port, 0x1577u);
    EXPECT_FALSE(FindDiscoveryAnswer(reply, sizeof reply - 1, u"North", u"10.0.0.1", 5494, answer));
    EXPECT_FALSE(FindDiscoveryAnswer(reply, sizeof reply, u"North", u"1.2.3", 5494, answer));
    EXPECT_FALSE(FindDiscoveryAnswer(reply, sizeof reply, u"North", u"10.0.0.1", 0, answer));
    EXPECT_FALSE(FindDiscoveryAnswer(reply, sizeof reply, u"South", u"10.0.0.1", 5494, answer));
    EXPECT_TRUE(FindDiscoveryAnswer(reply, sizeof reply, u"", u"10.0.0.1", 5494, answer));
}

} // namespace
