// The secure channel's TLS road against openssl s_server and Python peers
// on loopback: handshake, client certificate, renegotiation, small records,
// the server's shutdown, and which server certificates are accepted.
#include "comm/transport/tests/tls_fixture.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using ce::testing::TlsPeer;
using comm_test::TlsFixture;
using platform_testing::AllLogged;
using platform_testing::Logged;

class ScTlsTest : public TlsFixture {
  protected:
    // The peer that answers one line reversed and then shuts the session
    // down; *port stays 0 when it did not start.
    FILE* StartCloseNotifyServer(int* port) {
        std::string cmd = std::string(TAGSTAGE_TEST_PYTHON " '") + TAGSTAGE_TEST_SOURCE_DIR +
                          "/ce/crypto/tests/peers/close_notify_server.py' '" +
                          pki_.Path("server.pem").string() + "' '" +
                          pki_.Path("server.key").string() + "'";
        FILE* server = popen(cmd.c_str(), "r");
        if (server && std::fscanf(server, "%d", port) != 1) *port = 0;
        return server;
    }
    // The relay in front of serverPort that holds the server's renegotiation
    // request until the record after it comes, and sends both in one write;
    // *port stays 0 when it did not start.
    using Relay = std::unique_ptr<FILE, int (*)(FILE*)>;
    static Relay StartRenegotiationRelay(int serverPort, int* port) {
        std::string cmd = std::string(TAGSTAGE_TEST_PYTHON " '") + TAGSTAGE_TEST_SOURCE_DIR +
                          "/comm/transport/tests/peers/renegotiation_relay.py' " +
                          std::to_string(serverPort);
        Relay relay(popen(cmd.c_str(), "r"), pclose);
        if (!relay || std::fscanf(relay.get(), "%d", port) != 1) *port = 0;
        return relay;
    }
    // True once the relay holds the request.
    static bool Holding(FILE* relay) {
        char line[32];
        while (std::fgets(line, sizeof line, relay))
            if (std::strncmp(line, "holding", 7) == 0) return true;
        return false;
    }
};

TEST_F(ScTlsTest, HandshakeAndDataBothWays) {
    UseRoot("root");
    TlsPeer peer(pki_.Dir(), Server("server"));
    SC sc;
    std::u16string address = Address(peer.Port());
    ASSERT_EQ(sc.Connect(address.c_str(), 5494, 10), S_OK) << AllLogged();
    EXPECT_EQ(sc.m_nState, CSslSocket::kSecure);
    EXPECT_EQ(sc.m_dwChainStatus, 0u);
    EXPECT_EQ(sc.m_strPeerName, CString(u"localhost"));
    // No agent certificate: tag 0, and the target is the tag and the address.
    EXPECT_EQ(sc.m_dwCertTag, 0u);
    EXPECT_EQ(std::u16string(sc.m_pszTargetName), u"00000000." + address);
    EXPECT_TRUE(Logged("ERROR: SC: Cannot find agent certificate trying different certificate"));

    ULONG n = 0;
    ASSERT_EQ(sc.Write("hello from the device\n", 22, &n), S_OK);
    EXPECT_NE(peer.WaitFor("hello from the device").find("hello from the device"),
              std::string::npos);
    peer.Say("hello from the server");
    std::string got;
    ASSERT_EQ(ReadUntil(sc, got, "\n"), S_OK);
    EXPECT_EQ(got, "hello from the server\n");
}

TEST_F(ScTlsTest, AgentCertificateFromMyIsOfferedWhenAsked) {
    UseRoot("root");
    AgentCertificateInMy();
    TlsPeer peer(pki_.Dir(), Server("server", {"-Verify", "1", "-verify_return_error"}));
    SC sc;
    std::u16string address = Address(peer.Port());
    ASSERT_EQ(sc.Connect(address.c_str(), 5494, 10), S_OK) << AllLogged();
    ULONG n = 0;
    ASSERT_EQ(sc.Write("with certificate\n", 17, &n), S_OK);
    std::string out = peer.WaitFor("with certificate");
    EXPECT_NE(out.find("Remote Tidewarden Agent"), std::string::npos) << out;

    // The tag is the first four serial bytes as the device keeps them.
    CWinCertStore my;
    ASSERT_EQ(my.Open(CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"), S_OK);
    CWinCert agent(my.FindBySubject(u"Remote Tidewarden Agent"));
    ASSERT_NE(agent.Get(), nullptr);
    DWORD tag = 0;
    std::memcpy(&tag, agent.Get()->pCertInfo->SerialNumber.pbData, 4);
    EXPECT_EQ(sc.m_dwCertTag, tag);
    EXPECT_EQ(std::u16string(sc.m_pszTargetName),
              ce::Format(u"%08X.", tag) + std::u16string(address));
}

// The agent certificate is offered only when the program's root signed it.
TEST_F(ScTlsTest, AgentCertificateNotFromTheRootIsNotOffered) {
    AgentCertificateInMy();
    TrustInSystemStore("root");
    TlsPeer peer(pki_.Dir(), Server("server", {"-verify", "1"}));
    SC sc;
    ASSERT_EQ(sc.Connect(Address(peer.Port()).c_str(), 5494, 10), S_OK) << AllLogged();
    EXPECT_TRUE(Logged("ERROR: SC: Invalid client certificate: 0x00000008"));
    EXPECT_EQ(sc.m_dwCertTag, 0u);
    EXPECT_TRUE(Logged("EVENT: SSL: Incomplete credentials, client authentication is required"));
    EXPECT_TRUE(Logged("EVENT: SSL: No certificate store found, using current credentials"));
}

TEST_F(ScTlsTest, RenegotiationKeepsTheBytesThatCameWithIt) {
    UseRoot("root");
    TlsPeer peer(pki_.Dir(), Server("server", {"-max_send_frag", "512"}));
    int port = 0;
    Relay relay = StartRenegotiationRelay(peer.Port(), &port);
    ASSERT_GT(port, 0);
    SC sc;
    ASSERT_EQ(sc.Connect(Address(port).c_str(), 5494, 10), S_OK) << AllLogged();
    std::string big(5000, 'b');
    peer.Say(big);
    std::string got;
    ASSERT_EQ(ReadUntil(sc, got, "\n"), S_OK);
    EXPECT_EQ(got, big + "\n"); // ten records and more

    // The request and the record after it arrive in one receive: the relay
    // holds the request until the record comes (and s_server takes the next
    // line only once it sent the request).
    peer.Say("r");
    ASSERT_TRUE(Holding(relay.get()));
    peer.Say("sent with the request");
    got.clear();
    ASSERT_EQ(ReadUntil(sc, got, "request\n"), S_OK) << AllLogged();
    EXPECT_EQ(got, "sent with the request\n");
    EXPECT_TRUE(Logged("ERROR: SSL: Renegotiation received"));
    EXPECT_EQ(sc.m_nState, CSslSocket::kSecure);
    peer.Say("after renegotiation");
    got.clear();
    ASSERT_EQ(ReadUntil(sc, got, "renegotiation\n"), S_OK);
    EXPECT_EQ(got, "after renegotiation\n");
    ULONG n = 0;
    ASSERT_EQ(sc.Write("still here\n", 11, &n), S_OK);
    EXPECT_NE(peer.WaitFor("still here").find("still here"), std::string::npos);
}

TEST_F(ScTlsTest, DataThatCameWithTheLastHandshakeFlightIsReadAtOnce) {
    UseRoot("root");
    std::string cmd = std::string(TAGSTAGE_TEST_PYTHON " '") + TAGSTAGE_TEST_SOURCE_DIR +
                      "/comm/transport/tests/peers/last_flight_server.py' '" +
                      pki_.Path("server.pem").string() + "' '" + pki_.Path("server.key").string() +
                      "'";
    std::unique_ptr<FILE, int (*)(FILE*)> server(popen(cmd.c_str(), "r"), pclose);
    int port = 0;
    ASSERT_TRUE(server && std::fscanf(server.get(), "%d", &port) == 1 && port > 0);
    SC sc;
    ASSERT_EQ(sc.Connect(Address(port).c_str(), 5494, 300), S_OK) << AllLogged();
    // The line is already here: no socket wait may stand before it (a wait
    // would time out, as nothing more comes).
    sc.SetOption(0, 5);
    std::string got;
    ASSERT_EQ(ReadUntil(sc, got, "\n"), S_OK) << AllLogged();
    EXPECT_EQ(got, "sent with the last flight\n");
    sc.Close();
}

TEST_F(ScTlsTest, ServerShutdownIsReported) {
    UseRoot("root");
    int port = 0;
    FILE* server = StartCloseNotifyServer(&port);
    ASSERT_GT(port, 0);
    {
        SC sc;
        ASSERT_EQ(sc.Connect(Address(port).c_str(), 5494, 10), S_OK) << AllLogged();
        ULONG n = 0;
        // The answer and the close_notify come in one write of the peer.
        ASSERT_EQ(sc.Write("abc\n", 4, &n), S_OK);
        // Small reads: what came with the shutdown is read before it is told.
        std::string got;
        HRESULT hr = S_OK;
        for (int i = 0; i < 10 && hr == S_OK; ++i) {
            char buf[2];
            hr = sc.Read(buf, 2, &n);
            got.append(buf, n);
        }
        EXPECT_EQ(hr, kHrTlsShutdown);
        EXPECT_EQ(got, "cba\n");
        EXPECT_TRUE(Logged("ERROR: SSL: Session shutdown received (00090317)")) << AllLogged();
        EXPECT_EQ(sc.m_nState, CSslSocket::kPlain);
    }
    pclose(server);
}

// A frame that comes together with the server's shutdown is received; the
// shutdown is told on the next call. (The peer answers the line reversed.)
TEST_F(ScTlsTest, FrameBeforeTheShutdownIsReceived) {
    UseRoot("root");
    int port = 0;
    FILE* server = StartCloseNotifyServer(&port);
    ASSERT_GT(port, 0);
    {
        SC sc;
        ASSERT_EQ(sc.Connect(Address(port).c_str(), 5494, 10), S_OK) << AllLogged();
        const std::string frame("\0\0\0\x08last", 8);
        std::string line(frame.rbegin(), frame.rend());
        line += "\n";
        ASSERT_EQ(sc.Send(line.data(), int(line.size()), 10), S_OK);
        MB mb;
        ASSERT_EQ(sc.ReceiveMsg(mb, 10), S_OK) << AllLogged();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mb.Data()), 8), frame);
        ASSERT_TRUE(mb.RemoveFrontMessage());
        EXPECT_EQ(sc.ReceiveMsg(mb, 10), kHrTlsShutdown);
    }
    pclose(server);
}

// Which server certificates end the connect, and with which line.
TEST_F(ScTlsTest, ServerCertificateChecks) {
    struct Case {
        const char* name;
        const char* serverCert;
        const char* rootCa;     // null: no "RootCA"; "missing": a file that is not there
        const char* systemRoot; // a root put into the system store "ROOT"
        bool sendChain;         // the server sends its root too
        bool accepted;
        const char* line; // an ERROR line the refusal writes
    };
    const Case cases[] = {
        {"pinned root", "server", "root", nullptr, false, true, nullptr},
        {"complete chain to the pinned root", "server", "root", nullptr, true, true, nullptr},
        {"another root while pinned", "other_server", "root", nullptr, false, false,
         "ERROR: SC: Error 00000000 verifying cert: 00000001"},
        {"a system root is no pinned root", "other_server", "root", "other_root", false, false,
         "ERROR: SC: Error 00000000 verifying cert: 00000001"},
        {"expired while pinned", "expired", "root", nullptr, false, false,
         "ERROR: SC: Error 00000000 verifying cert: 00000002"},
        {"pinned root file missing", "server", "missing", "root", false, false,
         "ERROR: SC: Error 2 opening cert file \\rootca.der"},
        {"system root and host", "server", nullptr, "root", false, true, nullptr},
        {"no system root", "server", nullptr, nullptr, false, false, nullptr},
        {"host mismatch", "server_name", nullptr, "root", false, false,
         "ERROR: SC: Server certificate does not match host "},
        {"expired with system root", "expired", nullptr, "root", false, false,
         "ERROR: SSL: Error verifying remote cert: Status: 00000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice device;
        platform_testing::log_capture::Clear();
        ASSERT_TRUE(RegWriteAppString(u"TLS", u"1"));
        if (c.rootCa) {
            if (std::string(c.rootCa) != "missing")
                std::filesystem::copy_file(pki_.Path(std::string(c.rootCa) + ".der"),
                                           device.Fs() / "rootca.der");
            ASSERT_TRUE(RegWriteAppString(u"RootCA", u"\\rootca.der"));
        }
        if (c.systemRoot) TrustInSystemStore(c.systemRoot);
        std::vector<std::string> extra;
        if (c.sendChain) extra = {"-cert_chain", "root.pem"};
        TlsPeer peer(pki_.Dir(), Server(c.serverCert, extra));
        SC sc;
        std::u16string address = Address(peer.Port());
        HRESULT hr = sc.Connect(address.c_str(), 5494, 10);
        if (c.accepted) {
            EXPECT_EQ(hr, S_OK) << AllLogged();
            continue;
        }
        EXPECT_LT(hr, 0) << AllLogged();
        EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
        std::string failed =
            "ERROR: SC: TLS handshake with " + ce::Utf16ToUtf8(address) + " failed";
        bool sawFailure = false, sawLine = c.line == nullptr;
        for (const auto& l : platform_testing::log_capture::Lines()) {
            sawFailure |= l.rfind(failed, 0) == 0;
            if (c.line) sawLine |= l.rfind(c.line, 0) == 0;
        }
        EXPECT_TRUE(sawFailure) << AllLogged();
        EXPECT_TRUE(sawLine) << AllLogged();
    }
}

// With "TLS" on, a channel without credentials never talks plain.
TEST_F(ScTlsTest, MissingTlsLibraryFailsTheConnect) {
    ce::RegisterBuiltinExport(
        u"secur32.dll", u"InitSecurityInterfaceW",
        reinterpret_cast<FARPROC>(+[]() -> PSecurityFunctionTableW { return nullptr; }));
    HRESULT hr = S_OK;
    comm_test::LoopbackPeer plain;
    {
        SC sc;
        hr = sc.Connect(plain.Address().c_str(), 5494, 5);
        EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
    }
    ce::RegisterBuiltinExport(u"secur32.dll", u"InitSecurityInterfaceW",
                              reinterpret_cast<FARPROC>(&InitSecurityInterfaceW));
    EXPECT_EQ(hr, E_NOTIMPL);
    EXPECT_TRUE(Logged("ERROR: SC: TLS is on but no credentials could be acquired (80004001); "
                       "connection closed"))
        << AllLogged();
}

} // namespace
