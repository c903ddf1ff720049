// Message 23 and message 33 on a fresh device connected to the test server:
// where each key lands, the server lists, the switch to TLS, the root and the
// agent certificate.
#include "enrol/connection/binary_data.h"
#include "enrol/install/sync_controller.h"

#include "comm/certs/crypt_keys.h"
#include "comm/certs/win_cert_store.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/device/device_id.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/key_blob.h"
#include "ce/testing/test_pki.h"
#include "tools/testing/ds_test_server.h"
#include "enrol/testing/config_testing.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using platform_testing::Logged;

namespace {

using namespace enrol_testing;

std::string AppValue(LPCWSTR name) {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(name, value, &size)) return "(none)";
    return ce::Utf16ToUtf8(value);
}

// A value of a script step: ":" and "," separate steps and their fields.
std::string Esc(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == ',' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", unsigned(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReadHostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class ServerConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
        Set(u"Comm", u"Broadcast", "0");
        std::filesystem::create_directories(device_.Fs() / "Windows");
    }
    void TearDown() override {
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }

    // One attempt at the server, as a pass makes it.
    bool ConnectTo(const TestServer& server) {
        controller_->CloseConnection();
        Set(u"Connection", u"DeploySvr1", server.Address());
        BOOL had = FALSE;
        return controller_->ConnectServerList(0, &had, &context_.state);
    }
    // Receives the server's next message and hands it to the controller.
    int HandleNext() {
        std::unique_ptr<DSMsg> msg(controller_->Connection().ReceiveMsg(30));
        return msg ? controller_->ProcessMessage(*msg) : -100;
    }
    // Message 23 with this list handed over directly, unanswered.
    int Config(const std::string& list) {
        DeviceConfigMsg msg;
        msg.m_list.Parse(Wide(list));
        msg.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        return controller_->OnConfig(msg);
    }
    std::filesystem::path RootFile() const { return device_.Fs() / "Windows" / "FWRootCA.cer"; }

    ce::testing::FreshDevice device_;
    ce::testing::TestPki pki_;
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(ServerConfigTest, EveryKeyOfMessage23LandsWhereItBelongs) {
    Set(u"Device", u"NameType", "2");
    std::string list = "Pulse=45000;DeviceID=SRV-42;DeviceName=Dock7;DeviceClass=Scanner;"
                       "DeploySvr1=10.0.0.9:5600;DeploySvr2=ds2.example;PDS1_1=p1.example;"
                       "TLS=0;DevLocation=Bay 3";
    TestServer server({"send:23:config=" + Esc(list) + ",hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);

    EXPECT_EQ(controller_->Pulse(), 45000u);
    EXPECT_EQ(std::u16string(controller_->DeviceID()), u"SRV-42");
    CDeviceID id;
    id.Load();
    EXPECT_EQ(std::u16string(id.DeviceID), u"SRV-42");
    EXPECT_EQ(id.DeviceIDType, 5);
    EXPECT_EQ(std::u16string(id.DeviceName), u"Dock7");
    EXPECT_EQ(id.NameType, 2);
    EXPECT_EQ(Get(u"Device", u"DeviceClass"), "Scanner");
    EXPECT_EQ(Get(u"Connection", u"DeploySvr1"), "10.0.0.9:5600");
    EXPECT_EQ(Get(u"Connection", u"DeploySvr2"), "ds2.example");
    EXPECT_EQ(Get(u"Connection", u"PDS1_1"), "p1.example");
    EXPECT_EQ(Get(u"ConnBak", u"DeploySvr1"), server.Address());
    EXPECT_EQ(Get(u"Comm", u"TLS"), "0");
    EXPECT_EQ(AppValue(u"TLS"), "0");
    EXPECT_EQ(Get(u"Locations", u"Device"), "Bay 3");
    // The file mirrors the store.
    std::string ini = ReadHostFile(device_.Fs() / "IPSM" / "zda.ini");
    for (const char* line : {"DeviceClass=Scanner", "DeploySvr1=10.0.0.9:5600", "PDS1_1=p1.example",
                             "Device=Bay 3", "DeviceID=SRV-42"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    // Answered with a reply to the 23.
    EXPECT_TRUE(server.WaitFor([](const Events& e) {
        for (const auto& f : FramesOf(e, 1))
            if (f.Int("f.answered") == 23) return true;
        return false;
    })) << server.Errors();
}

TEST_F(ServerConfigTest, ServerListsMoveToTheBackupOnlyWhenTheyChange) {
    struct Case {
        const char* name;
        const char* message;
        bool locked;
        std::vector<std::pair<const char*, const char*>> connection; // after
        std::vector<std::pair<const char*, const char*>> backup;     // after
    };
    const std::vector<Case> cases = {
        {"a new entry",
         "DeploySvr1=a.example;DeploySvr2=b.example;DeploySvr3=c.example",
         false,
         {{"DeploySvr1", "a.example"}, {"DeploySvr2", "b.example"}, {"DeploySvr3", "c.example"}},
         {{"DeploySvr1", "a.example"}, {"DeploySvr2", "b.example"}}},
        {"the same lists in other letter case",
         "DeploySvr1=A.Example;DeploySvr2=B.EXAMPLE",
         false,
         {{"DeploySvr1", "a.example"}, {"DeploySvr2", "b.example"}},
         {{"DeploySvr1", ""}}},
        {"the same lists and texts that hold the list names",
         "DeploySvr1=a.example;DeploySvr2=b.example;DevLocation=pds deploysvr hall",
         false,
         {{"DeploySvr1", "a.example"}, {"DeploySvr2", "b.example"}},
         {{"DeploySvr1", ""}}},
        {"an entry of a further list",
         "DeploySvr1=a.example;DeploySvr2=b.example;pds1_1=p.example",
         false,
         {{"DeploySvr1", "a.example"}, {"PDS1_1", "p.example"}},
         {{"DeploySvr1", "a.example"}}},
        {"locked lists",
         "DeploySvr1=z.example;DevLocation=Hall",
         true,
         {{"DeploySvr1", "a.example"}, {"DeploySvr2", "b.example"}},
         {{"DeploySvr1", "old.example"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBexaConfig::DeleteSection(u"Connection");
        Set(u"Connection", u"DeploySvr1", "a.example");
        Set(u"Connection", u"DeploySvr2", "b.example");
        CBexaConfig::DeleteSection(u"ConnBak");
        Set(u"ConnBak", u"DeploySvr1", "old.example");
        Set(u"Device", u"DSIPLock", c.locked ? "1" : "0");
        EXPECT_EQ(Config(c.message), 0);
        for (auto [name, value] : c.connection)
            EXPECT_EQ(Get(u"Connection", Wide(name).c_str()), value) << name;
        for (auto [name, value] : c.backup)
            EXPECT_EQ(Get(u"ConnBak", Wide(name).c_str()), value) << name;
    }
    // The other keys go through while the lists are locked.
    EXPECT_EQ(Get(u"Locations", u"Device"), "Hall");
}

TEST_F(ServerConfigTest, VeryManyAndVeryLongEntriesAreWrittenAsSent) {
    std::string list;
    for (int i = 1; i <= 600; ++i)
        list += "DeploySvr" + std::to_string(i) + "=s" + std::to_string(i) + ".example;";
    std::string longValue(6000, 'x');
    list += "PDS1_1=" + longValue + ";DevLocation=" + longValue;
    EXPECT_EQ(Config(list), 0);
    EXPECT_EQ(Get(u"Connection", u"DeploySvr600"), "s600.example");
    EXPECT_EQ(Get(u"Connection", u"DeploySvr601"), "");
    EXPECT_EQ(Get(u"Connection", u"PDS1_1").size(), longValue.size());
}

TEST_F(ServerConfigTest, Message23SwitchesTheLiveConnectionToTlsAndTheRootPinsLaterConnects) {
    // The root arrives in clear (message 33 kind 1), then TLS is switched on.
    std::string key = pki_.Path("server.key").string();
    std::string cert = pki_.Path("server.pem").string();
    std::string root = pki_.Path("root.der").string();
    TestServer server({"root33:" + root + ":lower,expect:33,send:23:config=TLS=1,expect:1," +
                       "starttls,expect:22,hold"},
                      cert, key, {"--tls-later"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_FALSE(std::filesystem::exists(RootFile())); // TLS still off
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(Logged("ERROR: SCC: switch to SSL"));
    EXPECT_EQ(controller_->Connection().m_transport.m_nState, CSslSocket::kSecure);
    EXPECT_TRUE(server.WaitFor([](const Events& e) {
        return !FramesOf(e, -1, "starttls").empty() && !FramesOf(e, 22).empty();
    })) << server.Errors();
    Events events = server.Read();
    // The reply went out in clear before the switch, the 22 after it.
    size_t reply = 0, tls = 0, info = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].Get("ev") == "frame" && events[i].Int("type") == 1 &&
            events[i].Int("f.answered") == 23)
            reply = i;
        if (events[i].Get("ev") == "starttls") tls = i;
        if (events[i].Get("ev") == "frame" && events[i].Int("type") == 22) info = i;
    }
    EXPECT_TRUE(reply > 0 && reply < tls && tls < info);
    EXPECT_EQ(events[info].Int("flags") & 3, 0);
    EXPECT_EQ(events[info].Int("byte10"), 1);

    EXPECT_EQ(ReadHostFile(RootFile()), ReadHostFile(root));
    EXPECT_EQ(AppValue(u"RootCA"), "\\Windows\\FWRootCA.cer");
    EXPECT_EQ(Get(u"Comm", u"TLS"), "1");

    // The next connect speaks TLS from the start, and only to our root's servers.
    TestServer secure({"hold"}, cert, key);
    ASSERT_TRUE(secure.Started()) << secure.Errors();
    ASSERT_TRUE(ConnectTo(secure));
    EXPECT_TRUE(secure.WaitFor([](const Events& e) { return !FramesOf(e, -1, "accept").empty(); }));
    TestServer other({"hold"}, pki_.Path("other_server.pem").string(),
                     pki_.Path("other_server.key").string());
    ASSERT_TRUE(other.Started()) << other.Errors();
    EXPECT_FALSE(ConnectTo(other));
}

TEST_F(ServerConfigTest, TheRootTextIsReadWholeInEitherCaseAndRefusedWithOtherCharacters) {
    Set(u"Comm", u"TLS", "1");
    std::vector<std::uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7);
    std::string upper = HexText(big);
    Set(u"Comm", u"RootCA_Cert", upper);
    EXPECT_EQ(controller_->InstallRootCA(), 1);
    EXPECT_EQ(ReadHostFile(RootFile()), std::string(big.begin(), big.end()));

    Set(u"Comm", u"RootCA_Cert", "3082a0Ff7");
    EXPECT_EQ(controller_->InstallRootCA(), 1);
    EXPECT_EQ(ReadHostFile(RootFile()), std::string("\x30\x82\xA0\xFF\x70", 5));

    for (const char* bad : {"30 82", "3082G0", "30820-", "zz"}) {
        SCOPED_TRACE(bad);
        platform_testing::log_capture::Clear();
        Set(u"Comm", u"RootCA_Cert", bad);
        EXPECT_EQ(controller_->InstallRootCA(), 1);
        EXPECT_TRUE(Logged("ERROR: SCC: Root cert data is not hexadecimal text; root cert kept"));
        EXPECT_EQ(ReadHostFile(RootFile()), std::string("\x30\x82\xA0\xFF\x70", 5));
    }
}

class AgentCertificateTest : public ServerConfigTest {
  protected:
    void SetUp() override {
        ServerConfigTest::SetUp();
        Set(u"Comm", u"TLS", "1");
        Set(u"Comm", u"RootCA_Cert", HexText(pki_.Der("root")));
        FILE* f = std::fopen(pki_.Path("client.key").c_str(), "r");
        EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        auto blob = ce::testing::WrappedPrivateKeyBlob(pkey, ce::testing::kEmptyPasswordKey);
        EVP_PKEY_free(pkey);
        blob_ = (device_.Root() / "client.blob").string();
        std::ofstream(blob_, std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
        empty_ = (device_.Root() / "empty").string();
        std::ofstream{empty_};
    }
    int AgentCertificates() {
        CWinCertStore my;
        if (my.Open(CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"MY") != S_OK)
            return -1;
        int n = 0;
        PCCERT_CONTEXT c = nullptr;
        while ((c = my.FindBySubject(u"Remote Tidewarden Agent", c)) != nullptr)
            ++n;
        return n;
    }
    bool KeyContainerExists() {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContext(&prov, kAgentKeyContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0))
            return false;
        CryptReleaseContext(prov, 0);
        return true;
    }
    // Next connect to a server that asks for a certificate of our root: the
    // subject it received.
    std::string PresentedCertificate() {
        TestServer asking({"hold"}, pki_.Path("server.pem").string(),
                          pki_.Path("server.key").string(),
                          {"--client-ca", pki_.Path("root.pem").string()});
        if (!asking.Started() || !ConnectTo(asking)) return "(no connection)";
        asking.WaitFor([](const Events& e) { return !FramesOf(e, -1, "accept").empty(); });
        auto accepts = FramesOf(asking.Read(), -1, "accept");
        return accepts.empty() ? "(refused)" : accepts[0].Get("peer");
    }
    std::string blob_, empty_;
};

TEST_F(AgentCertificateTest, Kind3OverTlsInstallsTheAgentCertificateAndReplacesTheOldOne) {
    std::string steps = "cert33:" + pki_.Path("client.der").string() + ":" + blob_;
    TestServer server({steps + ",expect:33," + steps + ",expect:33,cert33:" + empty_ + ":" + blob_ +
                       ",send:29:text=end,hold"},
                      pki_.Path("server.pem").string(), pki_.Path("server.key").string());
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(AgentCertificates(), 1);
    EXPECT_TRUE(KeyContainerExists());
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(AgentCertificates(), 1);
    EXPECT_TRUE(
        Logged("ERROR: SCC: Certificate \"Remote Tidewarden Agent\" deleted from MY store"));
    EXPECT_TRUE(Logged("ERROR: SCC: Certificate \"Remote Tidewarden Agent\" added into MY store"));
    // An empty block: refused, unanswered.
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(Logged("ERROR: SCC: Invalid BinaryDataMsg"));
    std::unique_ptr<DSMsg> last(controller_->Connection().ReceiveMsg(30));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Type(), 29);
    EXPECT_EQ(FramesOf(server.Read(), 33).size(), 2u);
    for (const auto& f : FramesOf(server.Read(), 33)) {
        EXPECT_EQ(f.Int("flags") & 3, 1);
        EXPECT_EQ(f.Int("error"), 0);
    }
    EXPECT_EQ(PresentedCertificate(), "Remote Tidewarden Agent");
}

TEST_F(AgentCertificateTest, Kind4OverTlsImportsThePfx) {
    TestServer server({"pfx33:" + pki_.Path("client.pfx").string() + ",expect:33,hold"},
                      pki_.Path("server.pem").string(), pki_.Path("server.key").string());
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(AgentCertificates(), 1);
    EXPECT_EQ(PresentedCertificate(), "Remote Tidewarden Agent");
}

TEST_F(AgentCertificateTest, APrivateKeyOverAClearConnectionIsRefusedWithAnError) {
    Set(u"Comm", u"TLS", "0");
    for (const std::string& step : {"cert33:" + pki_.Path("client.der").string() + ":" + blob_,
                                    "pfx33:" + pki_.Path("client.pfx").string()}) {
        SCOPED_TRACE(step);
        platform_testing::log_capture::Clear();
        TestServer server({step + ",expect:33,hold"});
        ASSERT_TRUE(server.Started()) << server.Errors();
        ASSERT_TRUE(ConnectTo(server));
        EXPECT_EQ(HandleNext(), 0);
        EXPECT_EQ(AgentCertificates(), 0);
        EXPECT_FALSE(KeyContainerExists());
        EXPECT_FALSE(platform_testing::LoggedAfter("ERROR: SCC: BinaryDataMsg kind ").empty());
        ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 33).empty(); }));
        auto answer = FramesOf(server.Read(), 33)[0];
        EXPECT_EQ(answer.Int("error"), kBinaryDataRefusedInClear);
        EXPECT_EQ(answer.Int("flags") & 3, 1);
    }
}

TEST(AgentCertificateBlocksTest, LengthsThatRunPastTheDataAreRefused) {
    struct Case {
        std::vector<BYTE> data;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 1, 0xAA, 0, 0, 0, 2, 0xBB, 0xCC}, true},
        {{0, 0, 0, 1, 0xAA, 0, 0, 0, 3, 0xBB, 0xCC}, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, false},
        {{0, 0, 0, 0, 0, 0, 0, 1, 0xBB}, false},
        {{0, 0, 0, 1, 0xAA}, false},
        {{0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        MB data, cert, key;
        data.Append(c.data.data(), int(c.data.size()));
        EXPECT_EQ(SplitAgentCertificateBlocks(data, cert, key), c.ok);
    }
}

} // namespace
