// Forwarded sockets against the channel layer in process: the open of a
// server's "forwarded-tcpip" channel (the entry's address family, a maximum
// packet of 0), and who decides when a forwarded socket reads again.
#include "ce/testing/free_port.h"
#include "ssh/base/byte_order.h"
#include "ssh/base/counted_tree.h"
#include "ssh/channel/channel.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ssh_testing;

std::string U32(uint32_t v) {
    unsigned char b[4];
    put_u32_be(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}
std::string Str(const std::string& s) {
    return U32(static_cast<uint32_t>(s.size())) + s;
}

// A plain listener of the test on 127.0.0.1.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

class Relay : public ConnTest {
  protected:
    void SetUp() override {
        ConnTest::SetUp();
        c_ = NewConn(2);
        c_->state = SSH_STATE_SESSION;
        c_->cfg.ssh_no_shell = 1;
        ssh2_channel_handlers_install(c_);
    }
    void Forwards(const std::string& entry) {
        sshcfg cfg = c_->cfg;
        std::memset(cfg.portfwd, 0, sizeof cfg.portfwd);
        std::strcpy(cfg.portfwd, entry.c_str());
        portfwd_setup(c_, &cfg);
        Sent();
    }
    void Deliver(const std::string& payload) { DeliverPayload(c_, payload); }
    // The payloads the client wrote since the last call.
    std::vector<std::string> Sent() { return SentPayloads(sock_.written, &read_); }
    // The server opens a "forwarded-tcpip" channel for the port.
    void ServerOpens(int port, uint32_t maxpkt) {
        Deliver("\x5a" + Str("forwarded-tcpip") + U32(41) + U32(0x4000) + U32(maxpkt) +
                Str("127.0.0.1") + U32(static_cast<uint32_t>(port)) + Str("127.0.0.1") + U32(5555));
    }
    sshconn* c_ = nullptr;
    size_t read_ = 0;
};

TEST_F(Relay, ForwardedOpensConnectWithTheEntrysFamilyAndNeedAMaximumPacket) {
    Listener dest;
    struct Case {
        const char* family; // the entry's prefix
        uint32_t maxpkt;
        int reply; // 91 confirmed, 92 refused
        const char* text;
    } cases[] = {
        {"4", 0x4000, 91, nullptr},
        {"", 0x4000, 91, nullptr},
        // IPv6 only: an IPv4 destination cannot be reached.
        {"6", 0x4000, 92, "Port open failed"},
        {"4", 0, 92, "Maximum packet of 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.family) + " maxpkt " + std::to_string(k.maxpkt));
        int sport = ce::testing::FreePort();
        Forwards(std::string(k.family) + "R" + std::to_string(sport) +
                 "\t127.1:" + std::to_string(dest.port));
        ServerOpens(sport, k.maxpkt);
        std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(static_cast<unsigned char>(sent[0][0]), k.reply);
        EXPECT_EQ(sent[0].substr(1, 4), U32(41));
        if (k.text) {
            EXPECT_EQ(sent[0].substr(5, 4), U32(2));
            EXPECT_EQ(sent[0].substr(9), Str(k.text) + Str("en"));
        }
        portfwd_free(c_);
    }
}

TEST_F(Relay, AConfirmationForASocketOfNoForwardIsHarmless) {
    CaptureSocket other = MakeCapture();
    sshchan* ch = ssh_chan_new_port(c_, reinterpret_cast<net_sock>(&other));
    Deliver("\x5b" + U32(ch->local_id) + U32(77) + U32(0x4000) + U32(0x4000));
    EXPECT_EQ(ch->kind, CHAN_PORT);
    EXPECT_FALSE(ch->half_open);
    ch->sock = nullptr; // the socket is the test's
}

// A local forward's connection whose channel opens while the session-wide
// throttle holds every forward stays frozen until the throttle ends.
TEST_F(Relay, TheSessionThrottleHoldsAForwardWhoseChannelOpensMeanwhile) {
    int lport = ce::testing::FreePort();
    Forwards("L" + std::to_string(lport) + "\texample.org:80");
    portfwd_state* st = c_->portfwd;
    ASSERT_NE(st, nullptr);
    auto* rec = static_cast<portfwd_rec*>(ctree_at(st->forwards, 0));
    ASSERT_NE(rec->local, nullptr);
    SOCKET listener = reinterpret_cast<net_socket*>(rec->local)->handle;

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(lport));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socket_dispatch_event(listener, FD_ACCEPT);
    ASSERT_EQ(ssh_chan_count(c_), 1);
    sshchan* ch = ssh_chan_at(c_, 0);
    ASSERT_NE(ch->sock, nullptr);
    auto* accepted = reinterpret_cast<net_socket*>(ch->sock);
    EXPECT_TRUE(accepted->frozen); // until its channel opens

    ssh_throttle_channels(c_, 1, 0x9000);
    Deliver("\x5b" + U32(ch->local_id) + U32(77) + U32(0x4000) + U32(0x4000));
    EXPECT_TRUE(accepted->frozen);
    ssh_throttle_channels(c_, 0, 0);
    EXPECT_FALSE(accepted->frozen);

    // Its own channel's backlog holds it through the end of the throttle;
    // the drain releases it.
    ch->remote_window = 0;
    ASSERT_EQ(::send(client, "held", 4, 0), 4);
    socket_dispatch_event(accepted->handle, FD_READ);
    EXPECT_EQ(ch->out.total, 4u);
    EXPECT_TRUE(accepted->frozen);
    ssh_throttle_channels(c_, 1, 0x9000);
    ssh_throttle_channels(c_, 0, 0);
    EXPECT_TRUE(accepted->frozen);
    Sent();
    Deliver("\x5d" + U32(ch->local_id) + U32(0x4000));
    EXPECT_EQ(Sent(), std::vector<std::string>{"\x5e" + U32(77) + Str("held")});
    EXPECT_FALSE(accepted->frozen);
    ::close(client);
}

} // namespace
