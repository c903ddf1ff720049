// X11 forwarding in process: the display text, the fake authorisation, the
// XDM check with its replay tree and time window, the X client's set-up
// collected in any pieces and passed on or refused, and the flow control of
// a display connection.
#include "ce/testing/free_port.h"
#include "ssh/base/byte_order.h"
#include "ssh/base/counted_tree.h"
#include "ssh/channel/channel.h"
#include "ssh/crypto/des.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/testing/conn_fixture.h"
#include "ssh/x11/x11_internal.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace ssh_testing;

// A loopback listener on both families, so that "localhost" reaches it
// whichever address it resolves to first.
struct Listener {
    std::vector<int> fds;
    explicit Listener(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0)
            fds.push_back(fd);
        else
            ::close(fd);
        fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_port = htons(static_cast<uint16_t>(port));
        b.sin6_addr = in6addr_loopback;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
            ::listen(fd, 4) == 0)
            fds.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    ~Listener() {
        for (int fd : fds)
            ::close(fd);
    }
    bool ok() const { return fds.size() == 2 || (fds.size() == 1 && !Has6()); }
    static bool Has6() {
        int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    // Whether a connection arrived within the bound.
    bool Accepted() {
        std::vector<pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), 10000) <= 0) return false;
        for (const pollfd& q : p)
            if (q.revents & POLLIN) {
                int c = ::accept(q.fd, nullptr, nullptr);
                if (c >= 0) ::close(c);
                return c >= 0;
            }
        return false;
    }
};

class X11 : public ConnTest {
  protected:
    sshconn* c_ = nullptr;
    sshchan* ch_ = nullptr;
    CaptureSocket display_ = MakeCapture();
    size_t read_ = 0;

    void SetUp() override {
        ConnTest::SetUp();
        random_pool_session_start(); // as a session's start seeds it
        c_ = NewConn(2);
        c_->state = SSH_STATE_SESSION;
        ssh2_channel_handlers_install(c_);
        ch_ = ssh_chan_new(c_, CHAN_X11);
        ch_->remote_id = 77;
        ch_->remote_window = 0x10000;
        ch_->remote_maxpkt = 0x4000;
    }
    void TearDown() override {
        x11_auth_free(c_->x11auth);
        c_->x11auth = nullptr;
        ConnTest::TearDown();
        random_pool_session_end();
    }
    // A display connection on the capture socket, from the peer 127.0.0.1:port.
    x11_conn* Connect(int protocol, int peer_port = 4321) {
        char proto[20], data[64];
        c_->x11auth = x11_auth_new(proto, data, protocol);
        return x11_conn_new(reinterpret_cast<net_sock>(&display_), ch_, c_->x11auth, 0x7f000001,
                            peer_port);
    }
    // The payloads the client sent to the server since the last call.
    std::vector<std::string> Sent() { return SentPayloads(sock_.written, &read_); }
    // A set-up header, name and data in the byte order, each padded.
    static std::string Setup(char order, const std::string& name, const std::string& data) {
        auto u16 = [&](int v) {
            std::string s(2, 0);
            s[order == 'B' ? 0 : 1] = static_cast<char>(v >> 8);
            s[order == 'B' ? 1 : 0] = static_cast<char>(v);
            return s;
        };
        std::string out = std::string(1, order) + '\0' + u16(11) + u16(0) +
                          u16(static_cast<int>(name.size())) + u16(static_cast<int>(data.size())) +
                          std::string(2, '\0');
        out += name + std::string((4 - name.size() % 4) % 4, '\0');
        out += data + std::string((4 - data.size() % 4) % 4, '\0');
        return out;
    }
    std::string Fake() const {
        return std::string(reinterpret_cast<const char*>(c_->x11auth->fake), 16);
    }
    // XDM data for the fake key: check value, address, port, time, tail.
    std::string Xdm(uint32_t ip, int port, uint32_t time, bool good_check = true,
                    unsigned char tail = 0) const {
        unsigned char plain[24] = {};
        if (good_check) std::memcpy(plain, c_->x11auth->fake, 8);
        put_u32_be(plain + 8, ip);
        plain[12] = static_cast<unsigned char>(port >> 8);
        plain[13] = static_cast<unsigned char>(port);
        put_u32_be(plain + 14, time);
        plain[23] = tail;
        des_keysched s;
        des_set_key56(c_->x11auth->fake + 9, &s);
        des_cbc_enc(plain, 24, &s);
        return std::string(reinterpret_cast<char*>(plain), 24);
    }
    const char* Check(const std::string& data, int peer_port = 4321) {
        return x11_check_auth(0x7f000001, peer_port, c_->x11auth,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size()));
    }
};

TEST_F(X11, DisplayTexts) {
    struct Case {
        const char* display; // "%d": a free display number
        int screen;
        const char* error;
    } cases[] = {
        {"", 0, nullptr},
        {":%d", 0, nullptr},
        {"localhost:%d", 0, nullptr},
        {"127.0.0.1:%d.1", 1, nullptr},
        {"unix:0", 0, "unix sockets not supported on this platform"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.display);
        int port = std::strchr(k.display, '%') ? ce::testing::FreePort() : 6000;
        Listener l(port);
        if (!k.error && !l.ok()) {
            // Display 0's port is taken on this machine: the text maps to it all the same.
            std::printf("port %d is in use; display \"%s\" not connected\n", port, k.display);
            continue;
        }
        char display[64];
        std::snprintf(display, sizeof display, k.display, port - 6000);
        EXPECT_EQ(x11_screen_number(display), k.screen);
        x11_conn* x = nullptr;
        const char* err = x11_parse_display(&x, display, ch_, nullptr, "127.0.0.1", 1, &c_->cfg);
        if (k.error) {
            EXPECT_STREQ(err, k.error);
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(ch_->x11, nullptr);
            continue;
        }
        ASSERT_EQ(err, nullptr);
        EXPECT_EQ(ch_->x11, x);
        EXPECT_NE(ch_->sock, nullptr);
        EXPECT_TRUE(l.Accepted());
        x11_conn_close(x);
        EXPECT_EQ(ch_->x11, nullptr);
        EXPECT_EQ(ch_->sock, nullptr);
    }
    EXPECT_EQ(x11_screen_number("host:2"), 0);
    EXPECT_EQ(x11_screen_number("host.example:2.3"), 3);
    EXPECT_EQ(x11_screen_number("host.example"), 0);
}

TEST_F(X11, PeerAddressTextsThatAreNotFourNumbersLeaveThePeerUnknown) {
    int port = ce::testing::FreePort();
    Listener l(port);
    ASSERT_TRUE(l.ok());
    char display[32];
    std::snprintf(display, sizeof display, "127.0.0.1:%d", port - 6000);
    struct Case {
        const char* addr;
        uint32_t ip;
        int port;
    } cases[] = {{"10.1.2.3", 0x0a010203, 5000}, {"::1", 0, -1}, {nullptr, 0, -1}};
    for (const Case& k : cases) {
        x11_conn* x = nullptr;
        ASSERT_EQ(x11_parse_display(&x, display, ch_, nullptr, k.addr, 5000, &c_->cfg), nullptr);
        EXPECT_EQ(x->peer_ip, k.ip);
        EXPECT_EQ(x->peer_port, k.port);
        x11_conn_close(x);
    }
}

TEST_F(X11, FakeAuthorisationIsHandedOutAsLowerCaseHex) {
    std::vector<std::string> handed;
    for (int protocol : {X11_MIT, X11_XDM, X11_MIT}) {
        char proto[20], data[64];
        x11_auth* a = x11_auth_new(proto, data, protocol);
        EXPECT_STREQ(proto, protocol == X11_MIT ? "MIT-MAGIC-COOKIE-1" : "XDM-AUTHORIZATION-1");
        ASSERT_EQ(std::strlen(data), 32u);
        std::string hex;
        for (unsigned char b : a->fake) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, data);
        if (protocol == X11_XDM) {
            EXPECT_EQ(a->fake[8], 0);
        }
        EXPECT_EQ(a->local_protocol, X11_NO_AUTH);
        handed.push_back(data);
        x11_auth_free(a);
    }
    // Each session's cookie is its own.
    EXPECT_NE(handed[0], handed[2]);
}

TEST_F(X11, MitCookieChecks) {
    Connect(X11_MIT);
    std::string wrong = Fake();
    wrong[15] ^= 1;
    EXPECT_EQ(Check(Fake()), nullptr);
    EXPECT_STREQ(Check(Fake().substr(0, 15)), "MIT-MAGIC-COOKIE-1 data was wrong length");
    EXPECT_STREQ(Check(Fake() + "x"), "MIT-MAGIC-COOKIE-1 data was wrong length");
    EXPECT_STREQ(Check(wrong), "MIT-MAGIC-COOKIE-1 data did not match");
}

TEST_F(X11, XdmChecksReplaysAndTimeWindow) {
    Connect(X11_XDM);
    uint32_t now = x11_device_time();
    struct Case {
        const char* name;
        std::string data;
        int peer_port;
        const char* error;
    } cases[] = {
        {"good", Xdm(0x7f000001, 4321, now), 4321, nullptr},
        {"replayed", Xdm(0x7f000001, 4321, now), 4321, "XDM-AUTHORIZATION-1 data replayed"},
        {"same time, other port", Xdm(0x7f000001, 4322, now), 4322, nullptr},
        {"short", Xdm(0x7f000001, 4321, now).substr(0, 23), 4321,
         "XDM-AUTHORIZATION-1 data was wrong length"},
        {"unknown peer", Xdm(0x7f000001, 4321, now + 1), -1,
         "cannot do XDM-AUTHORIZATION-1 without remote address data"},
        {"check value", Xdm(0x7f000001, 4321, now + 2, false), 4321,
         "XDM-AUTHORIZATION-1 data failed check"},
        {"address", Xdm(0x7f000002, 4321, now + 3), 4321, "XDM-AUTHORIZATION-1 data failed check"},
        {"port", Xdm(0x7f000001, 4320, now + 4), 4321, "XDM-AUTHORIZATION-1 data failed check"},
        {"tail", Xdm(0x7f000001, 4321, now + 5, true, 1), 4321,
         "XDM-AUTHORIZATION-1 data failed check"},
        {"late", Xdm(0x7f000001, 4321, now + 1300), 4321,
         "XDM-AUTHORIZATION-1 time stamp was too far out"},
        {"early", Xdm(0x7f000001, 4321, now - 1300), 4321,
         "XDM-AUTHORIZATION-1 time stamp was too far out"},
        {"edge of the window", Xdm(0x7f000001, 4321, now - 1100), 4321, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const char* err = Check(k.data, k.peer_port);
        if (k.error)
            EXPECT_STREQ(err, k.error);
        else
            EXPECT_EQ(err, nullptr);
    }
    EXPECT_EQ(ctree_count(c_->x11auth->replays), 3);
    // A time stamp more than the window after the oldest entry prunes it:
    // now - 1100 is 1250 behind now + 150 and goes; now (twice) stays.
    EXPECT_EQ(Check(Xdm(0x7f000001, 4321, now + 150)), nullptr);
    EXPECT_EQ(ctree_count(c_->x11auth->replays), 3);
    EXPECT_EQ(Check(Xdm(0x7f000001, 4321, now + 1000)), nullptr);
    EXPECT_EQ(ctree_count(c_->x11auth->replays), 4);
}

TEST_F(X11, XdmTimeWindowRunsOnTheDevicesClock) {
    Connect(X11_XDM);
    uint32_t host_now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(Check(Xdm(0x7f000001, 4321, host_now)), nullptr);
    // Two hours ahead on the device: the host's time is too far out there.
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    ft = ce::FileTimeFromValue(ce::FileTimeValue(ft) + 7200ull * 10000000ull);
    FileTimeToSystemTime(&ft, &st);
    ASSERT_TRUE(SetSystemTime(&st));
    EXPECT_STREQ(Check(Xdm(0x7f000001, 4322, host_now), 4322),
                 "XDM-AUTHORIZATION-1 time stamp was too far out");
    EXPECT_EQ(Check(Xdm(0x7f000001, 4322, host_now + 7200), 4322), nullptr);
}

TEST_F(X11, AcceptedSetUpReachesTheDisplayWithoutAuthorisationInAnyPieces) {
    for (char order : {'B', 'l'}) {
        for (int piece : {1, 5, 1000}) {
            SCOPED_TRACE(std::string(1, order) + " in pieces of " + std::to_string(piece));
            display_.written.clear();
            x11_conn* x = Connect(X11_MIT);
            std::string in = Setup(order, "MIT-MAGIC-COOKIE-1", Fake()) + "request";
            for (size_t at = 0; at < in.size(); at += static_cast<size_t>(piece))
                x11_forward_client_data(x, in.data() + at,
                                        static_cast<int>(std::min<size_t>(piece, in.size() - at)));
            EXPECT_EQ(display_.written, Setup(order, "", "") + "request");
            EXPECT_TRUE(Sent().empty());
            x11_conn_close(x);
            x11_auth_free(c_->x11auth);
            c_->x11auth = nullptr;
        }
    }
}

TEST_F(X11, RefusedSetUpGetsTheFailureInTheClientsByteOrderAndCloses) {
    const std::string reason = "Vireo X11 proxy: MIT-MAGIC-COOKIE-1 data was wrong length";
    ASSERT_EQ(reason.size(), 57u); // padded to 60: 15 units
    struct Case {
        char order;
        std::string lengths; // bytes 2-7: version 11.0 and 15 units
    } cases[] = {
        {'B', std::string("\0\x0b\0\0\0\x0f", 6)},
        {'l', std::string("\x0b\0\0\0\x0f\0", 6)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.order);
        ch_->closing = 0;
        display_.closed = false;
        x11_conn* x = Connect(X11_MIT);
        std::string in = Setup(k.order, "MIT-MAGIC-COOKIE-1", Fake().substr(0, 15));
        EXPECT_EQ(x11_forward_client_data(x, in.data(), static_cast<int>(in.size())), 0);
        std::string reply = std::string("\0", 1) + static_cast<char>(57) + k.lengths + reason +
                            std::string(3, '\0');
        std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], std::string("\x5e\0\0\0\x4d", 5) + std::string("\0\0\0\x44", 4) + reply);
        EXPECT_EQ(sent[1], std::string("\x61\0\0\0\x4d", 5));
        EXPECT_TRUE(display_.closed);
        EXPECT_TRUE(display_.written.empty());
        EXPECT_EQ(ch_->x11, nullptr);
        EXPECT_TRUE(Logged("Forwarded X11 connection terminated"));
        x11_auth_free(c_->x11auth);
        c_->x11auth = nullptr;
    }
}

TEST_F(X11, WrongProtocolNameIsRefusedBeforeTheData) {
    x11_conn* x = Connect(X11_XDM);
    std::string in = Setup('l', "MIT-MAGIC-COOKIE-1", Fake());
    x11_forward_client_data(x, in.data(), static_cast<int>(in.size()));
    std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].find("Vireo X11 proxy: wrong authentication protocol attempted"),
              std::string::npos);
}

TEST_F(X11, DisplayBacklogHoldsTheChannelAndTheChannelHoldsTheDisplay) {
    x11_conn* x = Connect(X11_MIT);
    plug p = x11_conn_plug(x);
    // Display data beyond the server's window stays queued: the display is frozen.
    ch_->remote_window = 4;
    char data[10] = "123456789";
    x11_plug_receive(p, 0, data, 9);
    EXPECT_TRUE(x->throttled);
    EXPECT_EQ(display_.frozen, 1);
    x11_unthrottle(x);
    EXPECT_FALSE(x->throttled);
    EXPECT_EQ(display_.frozen, 0);
    Sent();
    // The display drains: the channel window opens again to 0x4000 less the backlog.
    ch_->local_window = 0x100;
    x11_plug_sent(p, 0x1000);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string("\x5d\0\0\0\x4d\0\0\x2f\0", 9));
    // SSH-1: the connection throttle this channel holds is lifted below 0x8000.
    c_->version = 1;
    ch_->throttling_conn = true;
    ssh_throttle_conn(c_, 1);
    x11_plug_sent(p, 0x8000);
    EXPECT_TRUE(ch_->throttling_conn);
    x11_plug_sent(p, 0x7fff);
    EXPECT_FALSE(ch_->throttling_conn);
    EXPECT_EQ(c_->conn_throttle_count, 0);
    c_->version = 2;
    x11_conn_close(x);
}

TEST_F(X11, DisplayClosingClosesTheChannel) {
    x11_conn* x = Connect(X11_MIT);
    x11_plug_closing(x11_conn_plug(x), nullptr, 0, 0);
    EXPECT_EQ(ch_->x11, nullptr);
    EXPECT_EQ(ch_->closing, 1);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string("\x61\0\0\0\x4d", 5));
    EXPECT_TRUE(display_.closed);
}

} // namespace
