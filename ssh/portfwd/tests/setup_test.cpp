#include "ce/testing/free_port.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ssh_testing::Lines;

// One GLOBAL_REQUEST as sent: name, want-reply, address, port.
struct Request {
    std::string name;
    bool want_reply;
    std::string address;
    uint32_t port;
    bool operator==(const Request&) const = default;
};

uint32_t U32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

class SetupTest : public ssh_testing::ConnTest {
  protected:
    void SetUp() override {
        ConnTest::SetUp();
        c_ = NewConn(2);
    }
    void TearDown() override {
        portfwd_free(c_);
        ConnTest::TearDown();
    }

    void Forwards(std::initializer_list<const char*> entries, bool acceptall = false) {
        sshcfg cfg = c_->cfg;
        std::memset(cfg.portfwd, 0, sizeof cfg.portfwd);
        char* at = cfg.portfwd;
        for (const char* e : entries) {
            std::strcpy(at, e);
            at += std::strlen(e) + 1;
        }
        cfg.rport_acceptall = acceptall;
        Lines().clear();
        sock_.written.clear();
        portfwd_setup(c_, &cfg);
    }

    // The requests in the plain packets written since the last set-up.
    std::vector<Request> Sent() const {
        std::vector<Request> out;
        const std::string& w = sock_.written;
        for (size_t at = 0; at + 5 <= w.size();) {
            uint32_t len = U32(w, at);
            size_t pad = static_cast<unsigned char>(w[at + 4]);
            std::string payload = w.substr(at + 5, len - 1 - pad);
            at += 4 + len;
            EXPECT_EQ(static_cast<unsigned char>(payload[0]), 80);
            size_t p = 1;
            uint32_t n = U32(payload, p);
            Request r;
            r.name = payload.substr(p + 4, n);
            p += 4 + n;
            r.want_reply = payload[p++] != 0;
            n = U32(payload, p);
            r.address = payload.substr(p + 4, n);
            p += 4 + n;
            r.port = U32(payload, p);
            out.push_back(r);
        }
        return out;
    }

    void Reply(int type) {
        ASSERT_NE(c_->handlers[type], nullptr);
        sshpkt* p = pkt2_begin(type);
        p->type = type;
        c_->handlers[type](c_, p);
        pkt_free(p);
    }

    static int FreePort() { return ce::testing::FreePort(); }

    sshconn* c_ = nullptr;
};

TEST_F(SetupTest, RemoteForwardsAskForTheirAddress) {
    Forwards({"R8080\th:80", "R1.2.3.4:8081\th:81", "R8080\th:80"});
    EXPECT_EQ(Sent(), (std::vector<Request>{{"tcpip-forward", true, "127.0.0.1", 8080},
                                            {"tcpip-forward", true, "1.2.3.4", 8081}}));
    EXPECT_TRUE(Logged("Requesting remote port 8080 forward to h:80"));
    EXPECT_TRUE(Logged("Requesting remote port 1.2.3.4:8081 forward to h:81"));

    Forwards({"R8080\th:80", "R1.2.3.4:8081\th:81", "R8082\th:82"}, true);
    EXPECT_EQ(Sent(), (std::vector<Request>{{"tcpip-forward", true, "0.0.0.0", 8082}}));
}

TEST_F(SetupTest, SecondForwardOfAPortIsADuplicate) {
    Forwards({"R8080\th:80", "R8080\tother:81"});
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(Logged("Duplicate remote port forwarding to other:81"));
    // Dropping the duplicate cancels nothing of the forward that holds the port.
    Forwards({"R8080\th:80"});
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(rfwd_find_port(c_, 8080), nullptr);
}

TEST_F(SetupTest, RepliesAreMatchedInOrder) {
    Forwards({"R8080\th:80", "R8081\th:81", "R8082\th:82"});
    Reply(81);
    Reply(82);
    Reply(81);
    EXPECT_TRUE(Logged("Remote port forwarding from 8080 enabled"));
    EXPECT_TRUE(Logged("Remote port forwarding from 8081 refused"));
    EXPECT_TRUE(Logged("Remote port forwarding from 8082 enabled"));
    EXPECT_NE(rfwd_find_port(c_, 8080), nullptr);
    EXPECT_EQ(rfwd_find_port(c_, 8081), nullptr);
    const rfwd* r = rfwd_find_port(c_, 8082);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->dhost, "h");
    EXPECT_EQ(r->dport, 82);
    // Nothing is awaited any more.
    EXPECT_EQ(c_->handlers[81], nullptr);
    EXPECT_EQ(c_->handlers[82], nullptr);
}

TEST_F(SetupTest, ReconfigurationCancelsKeepsAndAdds) {
    int lport = FreePort();
    Forwards({"R8080\th:80", "R8081\th:81"});
    Reply(81);
    Reply(81);
    Forwards({"R8080\th:80", "R8081\th:81"});
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Lines().empty());

    std::string local = "L" + std::to_string(lport) + "\th:1";
    Forwards({"R8081\th:81", local.c_str()});
    EXPECT_EQ(Sent(), (std::vector<Request>{{"cancel-tcpip-forward", false, "127.0.0.1", 8080}}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Cancelling remote port forwarding from 8080 to h:80",
                           "Local port " + std::to_string(lport) + " forwarding to h:1"}));
    EXPECT_EQ(rfwd_find_port(c_, 8080), nullptr);

    Forwards({"R8081\th:81"});
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Cancelling local port forwarding from " +
                                                 std::to_string(lport) + " to h:1"}));
}

// A cancellation names the address its request named, also after
// "RemotePortAcceptAll" changed.
TEST_F(SetupTest, CancelNamesTheAddressOfTheRequest) {
    Forwards({"R8080\th:80"});
    Reply(81);
    Forwards({"R8080\th:80", "R8081\th:81"}, true);
    Reply(81);
    Forwards({});
    EXPECT_EQ(Sent(), (std::vector<Request>{{"cancel-tcpip-forward", false, "127.0.0.1", 8080},
                                            {"cancel-tcpip-forward", false, "0.0.0.0", 8081}}));
}

// The reply to a forward cancelled while it was awaited finds no record.
TEST_F(SetupTest, ReplyAfterCancellation) {
    Forwards({"R8080\th:80"});
    Forwards({});
    Lines().clear();
    Reply(81);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(SetupTest, LocalAndDynamicListeners) {
    int lport = FreePort(), dport = FreePort();
    std::string l = "4L127.0.0.1:" + std::to_string(lport) + "\th:http";
    std::string d = "D" + std::to_string(dport);
    Forwards({l.c_str(), d.c_str()});
    EXPECT_TRUE(
        Logged("Local IPv4 port 127.0.0.1:" + std::to_string(lport) + " forwarding to h:http(80)"));
    EXPECT_TRUE(Logged("Local port " + std::to_string(dport) + " SOCKS dynamic forwarding"));
}

// A failed listener keeps its record: the same entry is not tried again.
TEST_F(SetupTest, FailedListenerIsKept) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string entry = "4L127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\th:1";
    Forwards({entry.c_str()});
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find(" forwarding to h:1 failed: "), std::string::npos) << Lines()[0];
    Forwards({entry.c_str()});
    EXPECT_TRUE(Lines().empty());
    ::close(fd);
}

} // namespace
