// The negotiators against scripted proxy replies, whole and byte by byte:
// the requests they build, every error text, and the data that follows a
// reply; then activation with its queues, pieces and freezing.
#include "ce/testing/fresh_device.h"
#include "ssh/proxy/proxy.h"
#include "ssh/proxy/tests/fake_proxy_peer.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

using fake_proxy::Session;

namespace {

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

std::string HmacMd5(const std::string& key, const std::string& data) {
    unsigned char out[16];
    unsigned len = 16;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), 16);
}

sshcfg Config(int method, const char* user = "", const char* pass = "") {
    sshcfg cfg{};
    cfg.proxy_type = method;
    cfg.proxy_dns = TRI_AUTO;
    std::strcpy(cfg.proxy_host, "127.0.0.1");
    cfg.proxy_port = 1080;
    std::strcpy(cfg.proxy_username, user);
    std::strcpy(cfg.proxy_password, pass);
    std::strcpy(cfg.proxy_telnet_command, "connect %host %port\\n");
    return cfg;
}

struct Row {
    const char* name;
    int method;
    const char* user;
    const char* pass;
    const char* destination;
    bool unresolved;
    std::string reply;
    std::string sent;  // all that reaches the proxy
    std::string error; // empty: the connection activates
};

const std::string kAfter = "SSH-2.0-Server_1\r\n";
const std::string kChallenge = "challenge-16byte";
const std::string kLongPassword(100, 'k');

std::vector<Row> Rows() {
    std::string s5_request = B({5, 1, 0, 1, 10, 1, 2, 3, 0, 22});
    std::string s5_ok = B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    std::string chap_offer = B({5, 3, 0, 3, 2});
    std::string chap_hello = B({1, 2, 0x11, 1, 0x85, 2, 5}) + "alice";
    std::string chap_challenge = B({1, 2, 0x11, 1, 0x85, 3, 16}) + kChallenge;
    auto chap_answer = [](const std::string& key) {
        return B({1, 1, 4, 16}) + HmacMd5(key, kChallenge);
    };
    std::string chap_success = B({1, 1, 0, 1, 0});
    std::string http_req = "CONNECT 10.1.2.3:22 HTTP/1.1\r\nHost: 10.1.2.3:22\r\n\r\n";
    std::vector<Row> rows = {
        // HTTP CONNECT.
        {"http", PROXY_HTTP, "", "", "10.1.2.3", false,
         "HTTP/1.1 200 Connection established\r\nProxy-agent: t\r\n\r\n", http_req, ""},
        {"http basic", PROXY_HTTP, "alice", "s3cret", "10.1.2.3", false, "HTTP/1.0 200 OK\r\n\r\n",
         "CONNECT 10.1.2.3:22 HTTP/1.1\r\nHost: 10.1.2.3:22\r\n"
         "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n",
         ""},
        {"http name", PROXY_HTTP, "", "", "ssh.example", true, "HTTP/1.1 200 OK\r\n\r\n",
         "CONNECT ssh.example:22 HTTP/1.1\r\nHost: ssh.example:22\r\n\r\n", ""},
        {"http continuation", PROXY_HTTP, "", "", "10.1.2.3", false,
         "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n\tc\r\n\r\n", http_req, ""},
        {"http bare lf", PROXY_HTTP, "", "", "10.1.2.3", false, "HTTP/1.1 200 OK\nX: y\n\n",
         http_req, ""},
        {"http 407", PROXY_HTTP, "", "", "10.1.2.3", false,
         "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", http_req,
         "Proxy error: 407 Proxy Authentication Required"},
        {"http folded status", PROXY_HTTP, "", "", "10.1.2.3", false,
         "HTTP/1.1 403 Forbidden\r\n by rule\r\n\r\n", http_req,
         "Proxy error: 403 Forbidden\r\n by rule"},
        {"http absent", PROXY_HTTP, "", "", "10.1.2.3", false, "SSH-2.0-x\r\n\r\n", http_req,
         "Proxy error: HTTP response was absent"},
        {"http long line", PROXY_HTTP, "", "", "10.1.2.3", false,
         "HTTP/1.1 200 " + std::string(PROXY_HTTP_LINE_MAX, 'a'), http_req,
         "Proxy error: HTTP response line too long"},
        {"http long header", PROXY_HTTP, "", "", "10.1.2.3", false,
         [] {
             std::string r = "HTTP/1.1 200 OK\r\n";
             for (int i = 0; i < 20; ++i)
                 r += "X: " + std::string(1000, 'b') + "\r\n";
             return r;
         }(),
         http_req, "Proxy error: HTTP response header too long"},
        // SOCKS 4 and 4A.
        {"socks4", PROXY_SOCKS4, "bob", "", "10.1.2.3", false, B({0, 90, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 10, 1, 2, 3}) + "bob" + B({0}), ""},
        {"socks4a", PROXY_SOCKS4, "", "", "ssh.example", true, B({0, 90, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 0, 0, 0, 1, 0}) + "ssh.example" + B({0}), ""},
        {"socks4 version", PROXY_SOCKS4, "", "", "10.1.2.3", false, B({4, 90, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 10, 1, 2, 3, 0}),
         "Proxy error: SOCKS proxy responded with unexpected reply code version"},
        {"socks4 91", PROXY_SOCKS4, "", "", "10.1.2.3", false, B({0, 91, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 10, 1, 2, 3, 0}), "Proxy error: Error while communicating with proxy"},
        {"socks4 92", PROXY_SOCKS4, "", "", "10.1.2.3", false, B({0, 92, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 10, 1, 2, 3, 0}), "Proxy error: SOCKS server wanted IDENTD on client"},
        {"socks4 93", PROXY_SOCKS4, "", "", "10.1.2.3", false, B({0, 93, 0, 0, 0, 0, 0, 0}),
         B({4, 1, 0, 22, 10, 1, 2, 3, 0}),
         "Proxy error: Username and IDENTD on client don't agree"},
        // SOCKS 5.
        {"socks5", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 0}) + s5_ok,
         B({5, 1, 0}) + s5_request, ""},
        {"socks5 name", PROXY_SOCKS5, "", "", "ssh.example", true,
         B({5, 0, 5, 0, 0, 3, 4}) + "abcd" + B({0, 22}),
         B({5, 1, 0, 5, 1, 0, 3, 11}) + "ssh.example" + B({0, 22}), ""},
        {"socks5 ipv6 reply", PROXY_SOCKS5, "", "", "10.1.2.3", false,
         B({5, 0, 5, 0, 0, 4}) + std::string(18, '\0'), B({5, 1, 0}) + s5_request, ""},
        {"socks5 password", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false, B({5, 2, 1, 0}) + s5_ok,
         chap_offer + B({1, 5}) + "alice" + B({2}) + "pw" + s5_request, ""},
        {"socks5 empty user", PROXY_SOCKS5, "", "pw", "10.1.2.3", false, B({5, 2, 1, 0}) + s5_ok,
         chap_offer + B({1, 1, 0, 2}) + "pw" + s5_request, ""},
        {"socks5 password refused", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false, B({5, 2, 1, 1}),
         chap_offer + B({1, 5}) + "alice" + B({2}) + "pw",
         "Proxy error: SOCKS proxy refused password authentication"},
        {"socks5 password version", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false, B({5, 2, 5, 0}),
         chap_offer + B({1, 5}) + "alice" + B({2}) + "pw",
         "Proxy error: SOCKS password subnegotiation contained wrong version number"},
        {"socks5 choice version", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({4, 0}), B({5, 1, 0}),
         "Proxy error: SOCKS proxy returned unexpected version"},
        {"socks5 gssapi", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 1}), B({5, 1, 0}),
         "Proxy error: We don't support GSSAPI authentication"},
        {"socks5 password unoffered", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 2}),
         B({5, 1, 0}),
         "Proxy error: Server chose username/password authentication but we didn't offer it!"},
        {"socks5 chap unoffered", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 3}), B({5, 1, 0}),
         "Proxy error: Server chose CHAP authentication but we didn't offer it!"},
        {"socks5 no method", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 0xFF}), B({5, 1, 0}),
         "Proxy error: SOCKS proxy did not accept our authentication"},
        {"socks5 reply version", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 0, 4, 0, 0, 1, 0}),
         B({5, 1, 0}) + s5_request, "Proxy error: SOCKS proxy returned wrong version number"},
        {"socks5 address type", PROXY_SOCKS5, "", "", "10.1.2.3", false, B({5, 0, 5, 0, 0, 2, 0}),
         B({5, 1, 0}) + s5_request,
         "Proxy error: SOCKS proxy returned unrecognised address format"},
        // SOCKS 5 CHAP.
        {"chap", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false,
         B({5, 3}) + chap_challenge + chap_success + s5_ok,
         chap_offer + chap_hello + chap_answer("pw") + s5_request, ""},
        {"chap long password", PROXY_SOCKS5, "alice", kLongPassword.c_str(), "10.1.2.3", false,
         B({5, 3}) + chap_challenge + chap_success + s5_ok,
         chap_offer + chap_hello + chap_answer(kLongPassword) + s5_request, ""},
        {"chap other attribute", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false,
         B({5, 3, 1, 2, 0x7F, 3, 'x', 'y', 'z', 0, 1, 0}) + s5_ok,
         chap_offer + chap_hello + s5_request, ""},
        {"chap version", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false, B({5, 3, 2, 1}),
         chap_offer + chap_hello, "Proxy error: SOCKS proxy wants a different CHAP version"},
        {"chap no attributes", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false, B({5, 3, 1, 0}),
         chap_offer + chap_hello, "Proxy error: SOCKS proxy won't negotiate CHAP with us"},
        {"chap algorithm", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false,
         B({5, 3, 1, 1, 0x11, 1, 0x86}), chap_offer + chap_hello,
         "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!"},
        {"chap refused", PROXY_SOCKS5, "alice", "pw", "10.1.2.3", false,
         B({5, 3}) + chap_challenge + B({1, 1, 0, 1, 1}),
         chap_offer + chap_hello + chap_answer("pw"),
         "Proxy error: SOCKS proxy refused CHAP authentication"},
        // The telnet-style proxy activates at once.
        {"telnet", PROXY_TELNET, "", "", "10.1.2.3", false, "", "connect 10.1.2.3 22\n", ""},
    };
    const char* status[] = {nullptr,
                            "General SOCKS server failure",
                            "Connection not allowed by ruleset",
                            "Network unreachable",
                            "Host unreachable",
                            "Connection refused",
                            "TTL expired",
                            "Command not supported",
                            "Address type not supported",
                            "Unrecognised SOCKS error code 9"};
    for (int code = 1; code <= 9; ++code)
        rows.push_back({"socks5 status", PROXY_SOCKS5, "", "", "10.1.2.3", false,
                        B({5, 0, 5, code, 0, 1, 0}), B({5, 1, 0}) + s5_request,
                        std::string("Proxy error: ") + status[code]});
    return rows;
}

TEST(ProxyNegotiation, EveryReplyWholeAndByteByByte) {
    ce::testing::FreshDevice device;
    for (const Row& r : Rows()) {
        for (size_t step : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << r.name << " step " << step);
            Session s(Config(r.method, r.user, r.pass), r.destination, r.unresolved);
            s.Start();
            ASSERT_EQ((*s.owner.socket)->error_text(s.owner.socket), nullptr);
            // The server's first bytes come in the same segment as the reply.
            s.Feed(r.error.empty() ? r.reply + kAfter : r.reply, step);
            EXPECT_EQ(s.inner.sent, r.sent);
            if (r.error.empty()) {
                EXPECT_FALSE(s.owner.closed) << s.owner.error;
                EXPECT_EQ(s.ps->state, 0);
                EXPECT_EQ(s.owner.received, kAfter);
                EXPECT_EQ(s.inner.frozen, 0);
            } else {
                EXPECT_TRUE(s.owner.closed);
                EXPECT_EQ(s.owner.error, r.error);
                EXPECT_EQ(s.owner.code, PROXY_ERROR_CODE);
                EXPECT_EQ(s.owner.received, "");
            }
        }
    }
}

TEST(ProxyNegotiation, StartErrorsAndOtherChanges) {
    ce::testing::FreshDevice device;
    {
        Session s(Config(PROXY_SOCKS4), "::1", false);
        s.Start();
        EXPECT_STREQ((*s.owner.socket)->error_text(s.owner.socket),
                     "Proxy error: SOCKS version 4 does not support IPv6");
        EXPECT_EQ(s.inner.sent, "");
        EXPECT_FALSE(s.owner.closed);
    }
    {
        // The proxy closes during negotiation: its text reaches the owner.
        Session s(Config(PROXY_HTTP), "10.1.2.3", false);
        s.Start();
        auto* p = reinterpret_cast<plug>(&s.ps->inner_plug);
        (*p)->closing(p, "Connection reset by peer", 10054, 0);
        EXPECT_EQ(s.owner.error, "Connection reset by peer");
        EXPECT_EQ(s.owner.code, 10054);
    }
    {
        Session s(Config(PROXY_SOCKS5), "10.1.2.3", false);
        s.Start();
        auto* p = reinterpret_cast<plug>(&s.ps->inner_plug);
        (*p)->sent(p, 0);
        EXPECT_FALSE(s.owner.closed);
        (*p)->accepting(p, INVALID_SOCKET);
        EXPECT_EQ(s.owner.error, "Proxy error: Unexpected proxy error");
        EXPECT_EQ(s.owner.code, PROXY_ERROR_UNEXPECTED);
    }
}

std::string Socks4Ok() {
    return B({0, 90, 0, 0, 0, 0, 0, 0});
}

TEST(ProxyActivation, QueuedOutputUrgentDataAndFlushGoOutInOrder) {
    ce::testing::FreshDevice device;
    Session s(Config(PROXY_SOCKS4), "10.1.2.3", false);
    s.Start();
    net_sock ps = s.owner.socket;
    size_t request = s.inner.sent.size();
    EXPECT_EQ((*ps)->write(ps, "lost", 4), 4);
    EXPECT_EQ((*ps)->write_urgent(ps, "U", 1), 1);
    EXPECT_EQ((*ps)->write(ps, "def", 3), 3);
    (*ps)->flush(ps);
    EXPECT_EQ(s.inner.sent.size(), request);
    EXPECT_EQ(s.inner.flushes, 0);
    s.inner.events.clear();
    s.Feed(Socks4Ok());
    EXPECT_EQ(s.inner.urgent, "U");
    EXPECT_EQ(s.inner.sent.substr(request), "def");
    EXPECT_EQ(s.inner.events,
              (std::vector<std::string>{"freeze", "urgent", "write", "flush", "thaw"}));
    EXPECT_EQ(s.owner.sent_backlog, 0);
    // Afterwards every call goes straight through.
    EXPECT_EQ((*ps)->write(ps, "now", 3), 0);
    EXPECT_EQ(s.inner.sent.substr(request), "defnow");
}

TEST(ProxyActivation, ReceivedDataInPiecesHonouringTheOwnersFreeze) {
    ce::testing::FreshDevice device;
    std::string data;
    for (int i = 0; i < 1500; ++i)
        data += static_cast<char>('a' + i % 26);
    {
        Session s(Config(PROXY_SOCKS4), "10.1.2.3", false);
        s.Start();
        s.Feed(Socks4Ok() + data);
        EXPECT_EQ(s.owner.pieces, (std::vector<int>{512, 512, 476}));
        EXPECT_EQ(s.owner.received, data);
    }
    {
        // The owner freezes after the first piece; a thaw hands on the rest
        // before the inner socket thaws.
        Session s(Config(PROXY_SOCKS4), "10.1.2.3", false);
        s.owner.freeze_after = 1;
        s.Start();
        s.Feed(Socks4Ok() + data);
        EXPECT_EQ(s.owner.pieces, (std::vector<int>{512}));
        EXPECT_EQ(s.inner.frozen, 1);
        s.owner.freeze_after = -1;
        (*s.owner.socket)->set_frozen(s.owner.socket, 0);
        EXPECT_EQ(s.owner.received, data);
        EXPECT_EQ(s.inner.frozen, 0);
    }
    {
        // Frozen by the owner while negotiating: nothing is handed on.
        Session s(Config(PROXY_SOCKS4), "10.1.2.3", false);
        s.Start();
        (*s.owner.socket)->set_frozen(s.owner.socket, 1);
        s.Feed(Socks4Ok() + data);
        EXPECT_EQ(s.owner.received, "");
        EXPECT_EQ(s.inner.frozen, 1);
        (*s.owner.socket)->set_frozen(s.owner.socket, 0);
        EXPECT_EQ(s.owner.received, data);
    }
    {
        // The owner closes the connection inside its receive.
        Session s(Config(PROXY_SOCKS4), "10.1.2.3", false);
        s.owner.close_on_receive = true;
        s.Start();
        s.Feed(Socks4Ok() + data);
        EXPECT_EQ(s.owner.pieces, (std::vector<int>{512}));
        EXPECT_EQ(s.owner.socket, nullptr);
        EXPECT_EQ(s.inner.closes, 1);
    }
}

TEST(ProxyConnection, RefusesDestinationsWithControlCharactersBeforeSending) {
    ce::testing::FreshDevice device;
    fake_proxy::Owner owner;
    owner.fn = fake_proxy::OwnerOps();
    struct Refusal {
        int method;
        const char* host;
        const char* error;
    } refusals[] = {
        {PROXY_HTTP, "evil\r\nX-Injected: 1",
         "Proxy error: Destination host name contains control characters"},
        {PROXY_TELNET, "h 22\nconnect other",
         "Proxy error: Destination host name contains control characters"},
        {PROXY_HTTP, "\x7f", "Proxy error: Destination host name contains control characters"},
        {7, "10.1.2.3", "Proxy error: Unknown proxy method"},
        {PROXY_SOCKS5, "10.1.2.3", "Proxy error: Unable to resolve proxy host name"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.host);
        sshcfg cfg = Config(r.method);
        cfg.proxy_dns = TRI_YES;
        cfg.even_proxy_localhost = 1;
        // A proxy host that does not resolve: refusals come before the lookup.
        std::strcpy(cfg.proxy_host, "");
        char* canonical = nullptr;
        net_address* addr = proxy_name_lookup(r.host, &canonical, 0, &cfg);
        std::free(canonical);
        net_sock s =
            proxy_new_connection(addr, r.host, 22, 0, 0, reinterpret_cast<plug>(&owner), &cfg);
        EXPECT_STREQ((*s)->error_text(s), r.error);
        (*s)->close(s);
    }
    EXPECT_FALSE(owner.closed);
}

} // namespace
