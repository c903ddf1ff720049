#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "ce/testing/tls_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace {

using Bytes = std::vector<BYTE>;

// A client written the way the product drives the table: whole raw buffer
// in, EXTRA kept, more read on SEC_E_INCOMPLETE_MESSAGE.
class Client {
  public:
    explicit Client(int port) {
        table = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            GetProcAddress(LoadLibrary(u"secur32.dll"), u"InitSecurityInterfaceW"))();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() {
        if (ctx.dwLower) table->DeleteSecurityContext(&ctx);
        if (cred.dwLower) table->FreeCredentialsHandle(&cred);
        ::close(fd);
    }

    SECURITY_STATUS Acquire(PCCERT_CONTEXT cert, DWORD flags = SCH_CRED_NO_SERVERNAME_CHECK |
                                                               SCH_CRED_MANUAL_CRED_VALIDATION |
                                                               SCH_CRED_NO_DEFAULT_CREDS) {
        if (cred.dwLower) table->FreeCredentialsHandle(&cred);
        SCHANNEL_CRED sc{};
        sc.dwVersion = SCHANNEL_CRED_VERSION;
        sc.cCreds = cert ? 1 : 0;
        sc.paCred = &cert;
        sc.dwFlags = flags;
        TimeStamp ts;
        return table->AcquireCredentialsHandleW(nullptr, const_cast<WCHAR*>(UNISP_NAME_W),
                                                SECPKG_CRED_OUTBOUND, nullptr, &sc, nullptr,
                                                nullptr, &cred, &ts);
    }

    bool ReadMore() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        BYTE buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw.insert(raw.end(), buf, buf + n);
        return true;
    }
    void SendToken(SecBuffer& out) {
        if (out.cbBuffer && out.pvBuffer) ::send(fd, out.pvBuffer, out.cbBuffer, MSG_NOSIGNAL);
        if (out.pvBuffer) table->FreeContextBuffer(out.pvBuffer);
        out.pvBuffer = nullptr;
    }

    // One step; with start, no input and a new (or renegotiating) context.
    SECURITY_STATUS Step(bool start) {
        SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc out{SECBUFFER_VERSION, 1, &outBuf};
        SecBuffer inBufs[2] = {{static_cast<ULONG>(raw.size()), SECBUFFER_TOKEN, raw.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in{SECBUFFER_VERSION, 2, inBufs};
        ULONG attrs = 0;
        TimeStamp ts;
        bool fresh = ctx.dwLower == 0;
        SECURITY_STATUS s = table->InitializeSecurityContextW(
            &cred, fresh ? nullptr : &ctx, const_cast<WCHAR*>(u"00000000.127.0.0.1"), 0xC11C, 0,
            SECURITY_NATIVE_DREP, start ? nullptr : &in, 0, &ctx, &out, &attrs, &ts);
        SendToken(outBuf);
        if (s == SEC_E_INCOMPLETE_MESSAGE || s == SEC_I_INCOMPLETE_CREDENTIALS || start) return s;
        if (inBufs[1].BufferType == SECBUFFER_EXTRA)
            raw.erase(raw.begin(), raw.end() - inBufs[1].cbBuffer);
        else
            raw.clear();
        return s;
    }

    // The whole handshake; onCertRequest runs at SEC_I_INCOMPLETE_CREDENTIALS.
    template <class F> SECURITY_STATUS Handshake(F onCertRequest, bool start = true) {
        SECURITY_STATUS s = start ? Step(true) : SEC_I_CONTINUE_NEEDED;
        bool read = !(start && s != SEC_I_CONTINUE_NEEDED) && raw.empty();
        while (s == SEC_I_CONTINUE_NEEDED || s == SEC_E_INCOMPLETE_MESSAGE ||
               s == SEC_I_INCOMPLETE_CREDENTIALS) {
            if (read && !ReadMore()) return -1;
            s = Step(false);
            read = true;
            if (s == SEC_I_INCOMPLETE_CREDENTIALS) {
                onCertRequest();
                read = false;
            } else if (s == SEC_I_CONTINUE_NEEDED && !raw.empty()) {
                read = false;
            }
        }
        return s;
    }
    SECURITY_STATUS Handshake() {
        return Handshake([] {});
    }

    SECURITY_STATUS Send(const std::string& text) {
        SecPkgContext_StreamSizes sizes{};
        EXPECT_EQ(table->QueryContextAttributesW(&ctx, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
        Bytes buf(sizes.cbHeader + text.size() + sizes.cbTrailer);
        std::memcpy(buf.data() + sizes.cbHeader, text.data(), text.size());
        SecBuffer b[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, buf.data()},
            {static_cast<ULONG>(text.size()), SECBUFFER_DATA, buf.data() + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, buf.data() + sizes.cbHeader + text.size()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc d{SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS s = table->EncryptMessage(&ctx, 0, &d, 0);
        if (s == SEC_E_OK)
            ::send(fd, buf.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer, MSG_NOSIGNAL);
        return s;
    }

    // Decrypts what is buffered (reading when needed) until text arrived or
    // a status other than OK; records counts the decrypt calls that gave data.
    SECURITY_STATUS Receive(std::string& text, const std::string& until, int* records = nullptr) {
        for (;;) {
            if (raw.empty() && !ReadMore()) return -1;
            SecBuffer b[4] = {{static_cast<ULONG>(raw.size()), SECBUFFER_DATA, raw.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc d{SECBUFFER_VERSION, 4, b};
            SECURITY_STATUS s = table->DecryptMessage(&ctx, &d, 0, nullptr);
            if (s == SEC_E_INCOMPLETE_MESSAGE) {
                if (!ReadMore()) return -1;
                continue;
            }
            if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE && s != SEC_I_CONTEXT_EXPIRED) return s;
            bool data = false;
            Bytes extra;
            for (auto& x : b) {
                if (x.BufferType == SECBUFFER_DATA) {
                    data = true;
                    text.append(static_cast<char*>(x.pvBuffer), x.cbBuffer);
                    if (records && x.cbBuffer) ++*records;
                }
                if (x.BufferType == SECBUFFER_EXTRA)
                    extra.assign(static_cast<BYTE*>(x.pvBuffer),
                                 static_cast<BYTE*>(x.pvBuffer) + x.cbBuffer);
            }
            EXPECT_TRUE(data) << "every decrypt gives a data buffer";
            raw = extra;
            if (s != SEC_E_OK) return s;
            if (!until.empty() && text.find(until) != std::string::npos) return s;
        }
    }

    PSecurityFunctionTableW table = nullptr;
    int fd = -1;
    bool connected = false;
    CredHandle cred{0, 0};
    CtxtHandle ctx{0, 0};
    Bytes raw;
};

class SspiTest : public ::testing::Test {
  protected:
    std::vector<std::string> Server(std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"-cert",      "server.pem", "-key",
                                      "server.key", "-CAfile",    "root.pem"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    PCCERT_CONTEXT AgentCertificate() {
        Bytes pfx = pki.Read("client.pfx");
        CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
        HCERTSTORE s = PFXImportCertStore(&blob, u"", 0x1001);
        PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
        CertCloseStore(s, 0);
        return c;
    }
    ce::testing::FreshDevice device;
    ce::testing::TestPki pki;
};

TEST_F(SspiTest, HandshakeDataBothWaysAndConnectionFacts) {
    ce::testing::TlsPeer peer(pki.Dir(), Server({"-rev"}));
    Client c(peer.Port());
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    ASSERT_EQ(c.Handshake(), SEC_E_OK);

    SecPkgContext_ConnectionInfo info{};
    ASSERT_EQ(c.table->QueryContextAttributesW(&c.ctx, SECPKG_ATTR_CONNECTION_INFO, &info),
              SEC_E_OK);
    EXPECT_EQ(info.dwProtocol, DWORD(SP_PROT_TLS1_2_CLIENT));
    EXPECT_NE(info.aiCipher, 0u);
    EXPECT_NE(info.aiExch, 0u);
    PCCERT_CONTEXT remote = nullptr;
    ASSERT_EQ(c.table->QueryContextAttributesW(&c.ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote),
              SEC_E_OK);
    WCHAR name[64];
    CertGetNameStringW(remote, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
    EXPECT_EQ(std::u16string(name), u"localhost");
    CertFreeCertificateContext(remote);

    // The peer answers each line reversed, and ends on "CLOSE".
    ASSERT_EQ(c.Send("hello from the device\n"), SEC_E_OK);
    std::string got;
    ASSERT_EQ(c.Receive(got, "\n"), SEC_E_OK);
    EXPECT_EQ(got, "ecived eht morf olleh\n");
}

// Without manual validation the handshake ends only when the server's chain
// reaches a root of the device's "ROOT" store.
TEST_F(SspiTest, WithoutManualValidationTheChainMustReachARootStore) {
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "root trusted" : "root unknown");
        if (trusted) {
            Bytes root = pki.Read("root.der");
            HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                             CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
            ASSERT_NE(store, nullptr);
            ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(),
                                                         DWORD(root.size()), CERT_STORE_ADD_ALWAYS,
                                                         nullptr));
            CertCloseStore(store, 0);
        }
        ce::testing::TlsPeer peer(pki.Dir(), Server());
        Client c(peer.Port());
        ASSERT_TRUE(c.connected);
        ASSERT_EQ(c.Acquire(nullptr, SCH_CRED_NO_SERVERNAME_CHECK | SCH_CRED_NO_DEFAULT_CREDS),
                  SEC_E_OK);
        EXPECT_EQ(c.Handshake(), trusted ? SEC_E_OK : SEC_E_UNTRUSTED_ROOT);
    }
}

TEST_F(SspiTest, CloseNotifyEndsTheContext) {
    std::string cmd = std::string(TAGSTAGE_TEST_PYTHON " '") + TAGSTAGE_TEST_SOURCE_DIR +
                      "/ce/crypto/tests/peers/close_notify_server.py' '" +
                      pki.Path("server.pem").string() + "' '" + pki.Path("server.key").string() +
                      "'";
    FILE* server = popen(cmd.c_str(), "r");
    int port = 0;
    ASSERT_EQ(std::fscanf(server, "%d", &port), 1);
    {
        Client c(port);
        ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
        ASSERT_EQ(c.Handshake(), SEC_E_OK);
        ASSERT_EQ(c.Send("abc\n"), SEC_E_OK);
        std::string got;
        EXPECT_EQ(c.Receive(got, ""), SEC_I_CONTEXT_EXPIRED);
        EXPECT_EQ(got, "cba\n");
    }
    pclose(server);
}

TEST_F(SspiTest, CertificateRequestPausesForTheAgentCertificate) {
    ce::testing::TlsPeer peer(pki.Dir(), Server({"-Verify", "1", "-verify_return_error"}));
    Client c(peer.Port());
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    PCCERT_CONTEXT agent = AgentCertificate();
    ASSERT_NE(agent, nullptr);
    int asked = 0;
    SECURITY_STATUS s = c.Handshake([&] {
        ++asked;
        SecPkgContext_IssuerListInfoEx list{};
        ASSERT_EQ(c.table->QueryContextAttributesW(&c.ctx, SECPKG_ATTR_ISSUER_LIST_EX, &list),
                  SEC_E_OK);
        ASSERT_EQ(list.cIssuers, 1u);
        EXPECT_EQ(list.aIssuers[0].cbData, agent->pCertInfo->Issuer.cbData);
        c.table->FreeContextBuffer(list.aIssuers);
        ASSERT_EQ(c.Acquire(agent), SEC_E_OK);
    });
    ASSERT_EQ(s, SEC_E_OK);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(c.Send("with certificate\n"), SEC_E_OK);
    std::string out = peer.WaitFor("with certificate");
    EXPECT_NE(out.find("Remote Tidewarden Agent"), std::string::npos) << out;
    CertFreeCertificateContext(agent);
}

TEST_F(SspiTest, CertificateWithoutKeyIsRefusedAndNoCertificateMeansTheServerRefuses) {
    Bytes der = pki.Der("client");
    PCCERT_CONTEXT bare = CertCreateCertificateContext(1, der.data(), DWORD(der.size()));
    {
        Client c(1);
        EXPECT_EQ(c.Acquire(bare), SEC_E_NO_CREDENTIALS);
    }
    CertFreeCertificateContext(bare);
    ce::testing::TlsPeer peer(pki.Dir(), Server({"-Verify", "1", "-verify_return_error"}));
    Client c(peer.Port());
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    SECURITY_STATUS s = c.Handshake([] {}); // goes on with the current credentials
    EXPECT_LT(s, 0);
}

TEST_F(SspiTest, RenegotiationAndSmallRecords) {
    ce::testing::TlsPeer peer(pki.Dir(), Server({"-max_send_frag", "512"}));
    Client c(peer.Port());
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    ASSERT_EQ(c.Handshake(), SEC_E_OK);
    std::string line(3000, 'x');
    peer.Say(line + "END");
    std::string got;
    int records = 0;
    ASSERT_EQ(c.Receive(got, "END\n", &records), SEC_E_OK);
    EXPECT_EQ(got, line + "END\n");
    EXPECT_GE(records, 6);

    peer.Say("r");
    got.clear();
    SECURITY_STATUS s = c.Receive(got, "renegotiation\n");
    ASSERT_EQ(s, SEC_I_RENEGOTIATE);
    // The bytes after the request belong to the new handshake.
    ASSERT_EQ(c.Handshake([] {}, true), SEC_E_OK);
    peer.Say("after renegotiation");
    s = c.Receive(got, "renegotiation\n");
    EXPECT_EQ(s, SEC_E_OK);
    EXPECT_EQ(got, "after renegotiation\n");
    ASSERT_EQ(c.Send("still here\n"), SEC_E_OK);
    EXPECT_NE(peer.WaitFor("still here").find("still here"), std::string::npos);
}

TEST_F(SspiTest, ShutdownTokenIsACloseNotify) {
    ce::testing::TlsPeer peer(pki.Dir(), Server());
    Client c(peer.Port());
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    ASSERT_EQ(c.Handshake(), SEC_E_OK);
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer b{4, SECBUFFER_TOKEN, &type};
    SecBufferDesc d{SECBUFFER_VERSION, 1, &b};
    ASSERT_EQ(c.table->ApplyControlToken(&c.ctx, &d), SEC_E_OK);
    EXPECT_EQ(c.Step(true), SEC_E_OK);
    EXPECT_NE(peer.WaitFor("DONE").find("DONE"), std::string::npos);
    EXPECT_EQ(c.Send("late\n"), SEC_E_CONTEXT_EXPIRED);
}

TEST_F(SspiTest, HalfARecordIsIncompleteAndNothingIsConsumed) {
    ce::testing::TlsPeer peer(pki.Dir(), Server());
    Client c(peer.Port());
    ASSERT_EQ(c.Acquire(nullptr), SEC_E_OK);
    ASSERT_EQ(c.Handshake(), SEC_E_OK);
    peer.Say("split");
    while (c.raw.size() < 30)
        ASSERT_TRUE(c.ReadMore());
    Bytes whole = c.raw;
    SecBuffer b[4] = {
        {10, SECBUFFER_DATA, c.raw.data()}, {0, 0, nullptr}, {0, 0, nullptr}, {0, 0, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    EXPECT_EQ(c.table->DecryptMessage(&c.ctx, &d, 0, nullptr), SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(c.raw, whole);
    std::string got;
    EXPECT_EQ(c.Receive(got, "split\n"), SEC_E_OK);
}

} // namespace
