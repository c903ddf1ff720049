// The network layer on loopback: both lookup roads, connecting over an
// address list, listeners of each family, both roads of the network wait,
// pending send errors, the error texts, and the timer queue.
#include "ce/testing/free_port.h"
#include "ce/testing/fresh_device.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/net/net.h"
#include "ssh/net/timers.h"
#include "ssh/net/winsock_table.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plug that records what the layer tells it.
struct Recorder {
    const plug_ops* fn;
    std::vector<std::string> events;
    std::string received;
    std::vector<SOCKET> accepted;
    bool closed = false;
    bool in_write = false;
    bool closed_in_write = false;
};

Recorder* Rec(plug p) {
    return reinterpret_cast<Recorder*>(p);
}

const plug_ops kRecorderOps = {
    [](plug p, int kind, const char* address, int, const char* error, int) {
        Rec(p)->events.push_back(kind == 0 ? std::string("connecting ") + address
                                           : std::string("failed ") + address + ": " + error);
    },
    [](plug p, const char* error, int, int) {
        Rec(p)->closed = true;
        if (Rec(p)->in_write) Rec(p)->closed_in_write = true;
        Rec(p)->events.push_back(std::string("closing ") + (error ? error : "(none)"));
        return 0;
    },
    [](plug p, int, char* data, int len) {
        Rec(p)->received.append(data, static_cast<size_t>(len));
        return 1;
    },
    [](plug, int) {},
    [](plug p, SOCKET h) {
        Rec(p)->accepted.push_back(h);
        return 0;
    }};

plug AsPlug(Recorder& r) {
    r.fn = &kRecorderOps;
    return reinterpret_cast<plug>(&r);
}

using ce::testing::FreePort;

// A listener on a port that was free when looked at. Another program of the
// suite (a connection's own port, another test's server) may take that port
// before the bind, so a few ports are tried.
net_sock ListenOnAFreePort(const char* source, plug owner, int localhost_only, int family,
                           int* port) {
    for (int attempt = 1;; ++attempt) {
        *port = FreePort();
        net_sock l = socket_new_listener(source, *port, owner, localhost_only, family);
        if (!(*l)->error_text(l) || attempt == 10) return l;
        (*l)->close(l);
    }
}

// Connects a host socket to the port of the family; the descriptor or -1.
int HostConnect(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    int rc;
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A host socket listening on a loopback port of the system's choice.
int HostListener(int* port) {
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t alen = sizeof a;
    EXPECT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    *port = ntohs(a.sin_port);
    ::listen(lfd, 1);
    return lfd;
}

// Wakes the event loop every 20 ms while a test waits on it, so that an
// event that never comes fails the wait instead of blocking it for ever.
void KeepAwake(void* context, uint32_t) {
    timer_schedule(20, KeepAwake, context);
}

template <typename Done> void LoopUntil(Done done) {
    static int awake;
    struct Guard {
        ~Guard() { timer_expire_context(&awake); }
    } guard;
    timer_schedule(20, KeepAwake, &awake);
    for (int i = 0; i < 2000 && !done(); ++i)
        ASSERT_EQ(network_loop_iteration(), 0);
    ASSERT_TRUE(done());
}

// Keeps the event loop from waiting forever when nothing else is due.
void Tick(void*, uint32_t) {}

class NetTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_;
    void TearDown() override { winsock_remove_optional(nullptr); }
};

TEST_F(NetTest, LookupByAddressInformationAndByHostName) {
    char* canonical = nullptr;
    net_address* a = net_lookup("127.0.0.1", &canonical, 0);
    EXPECT_EQ(a->error, nullptr);
    EXPECT_EQ(a->family, NET_FAMILY_IPV4);
    EXPECT_STREQ(canonical, "127.0.0.1");
    std::free(canonical);
    address_free(a);

    for (bool info : {true, false}) {
        SCOPED_TRACE(info ? "getaddrinfo" : "gethostbyname");
        if (!info) winsock_remove_optional("getaddrinfo");
        a = net_lookup("localhost", &canonical, 1);
        ASSERT_EQ(a->error, nullptr);
        EXPECT_EQ(info, a->ai_list != nullptr);
        EXPECT_EQ(!info, a->ipv4 != nullptr);
        char text[64];
        address_to_string(a, text, sizeof text);
        EXPECT_STREQ(text, "127.0.0.1");
        EXPECT_TRUE(address_is_local(a));
        ASSERT_NE(canonical, nullptr);
        std::free(canonical);
        address_free(a);
        a = net_lookup("no-such-host.invalid", &canonical, 0);
        EXPECT_STREQ(a->error, "Host does not exist");
        address_free(a);
    }
}

TEST_F(NetTest, Ipv6AddressTextWithAndWithoutTheConversion) {
    char* canonical = nullptr;
    net_address* a = net_lookup("::1", &canonical, 2);
    ASSERT_EQ(a->error, nullptr);
    std::free(canonical);
    char text[64];
    address_to_string(a, text, sizeof text);
    EXPECT_STREQ(text, "::1");
    EXPECT_TRUE(address_is_local(a));
    winsock_remove_optional("WSAAddressToStringA");
    address_to_string(a, text, sizeof text);
    EXPECT_STREQ(text, "IPv6");
    address_free(a);
}

TEST_F(NetTest, SecondAddressIsTriedWhenTheFirstRefuses) {
    Recorder server{}, client{};
    int port = 0;
    net_sock listener = ListenOnAFreePort("127.0.0.1", AsPlug(server), 0, 1, &port);
    ASSERT_EQ((*listener)->error_text(listener), nullptr);
    // Nothing listens on 127.0.0.2: the whole of 127/8 is this machine.
    auto* a = static_cast<net_address*>(std::calloc(1, sizeof(net_address)));
    a->family = NET_FAMILY_IPV4;
    a->ipv4 = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
    a->ipv4[0] = 0x7F000002;
    a->ipv4[1] = 0x7F000001;
    a->ipv4_count = 2;
    net_sock s = net_socket_new(a, port, 1, 1, AsPlug(client));
    ASSERT_EQ((*s)->error_text(s), nullptr);
    LoopUntil([&] { return !server.accepted.empty(); });
    ASSERT_GE(client.events.size(), 3u);
    EXPECT_EQ(client.events[0], "connecting 127.0.0.2");
    EXPECT_EQ(client.events[1], "failed 127.0.0.2: Network error: Connection refused");
    EXPECT_EQ(client.events[2], "connecting 127.0.0.1");
    // Data both ways, then the peer's end.
    // The socket may hold its output until the loop has seen it writable.
    (*s)->write(s, "ping", 4);
    int fd = static_cast<int>(server.accepted[0]);
    std::string got;
    LoopUntil([&] {
        char buf[8];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() >= 4;
    });
    EXPECT_EQ(got, "ping");
    ASSERT_EQ(::send(fd, "pong", 4, 0), 4);
    ::close(fd);
    LoopUntil([&] { return client.closed; });
    EXPECT_EQ(client.received, "pong");
    EXPECT_EQ(client.events.back(), "closing (none)");
    (*s)->close(s);
    (*listener)->close(listener);
}

TEST_F(NetTest, ListenersForEachFamilyAndSourceForm) {
    struct Row {
        const char* source;
        int localhost_only;
        int family;
        bool v4, v6;
    } rows[] = {
        {nullptr, 0, 1, true, false},     {nullptr, 1, 1, true, false},
        {"127.0.0.1", 0, 1, true, false}, {nullptr, 1, 2, false, true},
        {nullptr, 0, 2, false, true},     {nullptr, 1, 0, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.family) + (r.source ? r.source : "") +
                     std::to_string(r.localhost_only));
        Recorder rec{};
        int port = 0;
        net_sock l = ListenOnAFreePort(r.source, AsPlug(rec), r.localhost_only, r.family, &port);
        ASSERT_EQ((*l)->error_text(l), nullptr);
        auto* ns = reinterpret_cast<net_socket*>(l);
        EXPECT_EQ(ns->child != nullptr, r.family == 0);
        size_t want = 0;
        for (int family : {AF_INET, AF_INET6}) {
            int fd = HostConnect(family, port);
            bool expect = family == AF_INET ? r.v4 : r.v6;
            EXPECT_EQ(fd >= 0, expect) << family;
            if (fd < 0) continue;
            ++want;
            LoopUntil([&] { return rec.accepted.size() == want; });
            ::close(fd);
        }
        for (SOCKET h : rec.accepted)
            ::close(static_cast<int>(h));
        (*l)->close(l);
    }
}

TEST_F(NetTest, SelectFallbackServesTheSessionSocket) {
    winsock_remove_optional("WSAEventSelect");
    int port = 0;
    int lfd = HostListener(&port);
    std::thread peer([&] {
        int fd = ::accept(lfd, nullptr, nullptr);
        char buf[5] = {};
        ::recv(fd, buf, 5, MSG_WAITALL);
        ::send(fd, buf, 5, 0); // echo, then the end
        ::close(fd);
    });
    Recorder rec{};
    char* canonical = nullptr;
    net_sock s = net_socket_new(net_lookup("127.0.0.1", &canonical, 0), port, 0, 0, AsPlug(rec));
    std::free(canonical);
    ASSERT_EQ((*s)->error_text(s), nullptr);
    (*s)->write(s, "hello", 5);
    timer_schedule(1, Tick, &rec);
    LoopUntil([&] { return rec.closed; });
    peer.join();
    ::close(lfd);
    EXPECT_EQ(rec.received, "hello");
    (*s)->close(s);
    EXPECT_EQ(network_loop_iteration(), -1); // no session socket: no wait
}

// A hook set before the wait runs once, before the loop waits, on both roads
// of the wait: what it writes reaches the peer, whose echo ends the wait. A
// forgotten hook does not run.
TEST_F(NetTest, HooksBeforeTheWaitRunOnceAndBeforeIt) {
    for (bool event_select : {true, false}) {
        SCOPED_TRACE(event_select ? "event select" : "select");
        if (!event_select) winsock_remove_optional("WSAEventSelect");
        int port = 0;
        int lfd = HostListener(&port);
        std::thread peer([&] {
            int fd = ::accept(lfd, nullptr, nullptr);
            char buf[4] = {};
            ::recv(fd, buf, 4, MSG_WAITALL);
            ::send(fd, buf, 4, 0);
            ::close(fd);
        });
        Recorder rec{};
        char* canonical = nullptr;
        net_sock s =
            net_socket_new(net_lookup("127.0.0.1", &canonical, 0), port, 0, 0, AsPlug(rec));
        std::free(canonical);
        ASSERT_EQ((*s)->error_text(s), nullptr);
        LoopUntil([&] { return reinterpret_cast<net_socket*>(s)->writable; });
        struct Hooked {
            net_sock s;
            int runs = 0;
        } hooked{s}, forgotten{s};
        auto hook = [](void* ctx) {
            auto* h = static_cast<Hooked*>(ctx);
            ++h->runs;
            (*h->s)->write(h->s, "ping", 4);
        };
        loop_before_next_wait(hook, &hooked);
        loop_before_next_wait(hook, &hooked);
        loop_before_next_wait(hook, &forgotten);
        loop_forget_before_wait(&forgotten);
        LoopUntil([&] { return rec.received.size() == 4; });
        peer.join();
        ::close(lfd);
        EXPECT_EQ(rec.received, "ping");
        EXPECT_EQ(hooked.runs, 1);
        EXPECT_EQ(forgotten.runs, 0);
        (*s)->close(s);
    }
}

TEST_F(NetTest, SendErrorIsReportedFromTheLoopNotFromTheWrite) {
    Recorder server{}, client{};
    int port = 0;
    net_sock l = ListenOnAFreePort("127.0.0.1", AsPlug(server), 1, 1, &port);
    char* canonical = nullptr;
    net_sock s = net_socket_new(net_lookup("127.0.0.1", &canonical, 0), port, 0, 0, AsPlug(client));
    std::free(canonical);
    LoopUntil(
        [&] { return !server.accepted.empty() && reinterpret_cast<net_socket*>(s)->writable; });
    // The handle stops being a socket: the send fails with an error that
    // no retry mends.
    int fd = static_cast<int>(reinterpret_cast<net_socket*>(s)->handle);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, fd);
    ::close(null);
    client.in_write = true;
    (*s)->write(s, "data", 4);
    client.in_write = false;
    EXPECT_FALSE(client.closed);
    net_report_pending_errors();
    EXPECT_TRUE(client.closed);
    EXPECT_FALSE(client.closed_in_write);
    EXPECT_EQ(client.events.back(), "closing Network error: Socket operation on non-socket");
    (*s)->close(s);
    ::close(static_cast<int>(server.accepted[0]));
    (*l)->close(l);
}

TEST_F(NetTest, InterfaceListFailureIsLoggedAndCountsAsNotLocal) {
    std::vector<std::string> lines;
    static std::vector<std::string>* seen;
    seen = &lines;
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR text) { seen->push_back(ce::Utf16ToAnsi(text)); };
    EXPECT_TRUE(ipv4_address_is_local(0x7F000001));
    EXPECT_TRUE(ipv4_address_is_local(0x7F123456));
    winsock_remove_optional("WSAIoctl");
    EXPECT_FALSE(ipv4_address_is_local(0x0A010203));
    EXPECT_EQ(lines, std::vector<std::string>{"Unable to get list of local IP addresses"});
    winsock_remove_optional(nullptr);
    EXPECT_FALSE(ipv4_address_is_local(0x0A010203));
    EXPECT_EQ(lines.size(), 1u); // fetched this time
    g_pfnLogObserver = nullptr;
}

TEST(NetErrors, TextsOfTheTable) {
    EXPECT_STREQ(net_error_text(WSAECONNREFUSED), "Network error: Connection refused");
    EXPECT_STREQ(net_error_text(WSAEPROCLIM), "Network error: Too many processes");
    EXPECT_STREQ(net_error_text(WSAEDISCON), "Network error: Graceful shutdown in progress");
    EXPECT_STREQ(net_error_text(WSAEINTR), "Network error: Interrupted function call");
    EXPECT_STREQ(net_error_text(12345), "Unknown network error");
}

// Timers.

std::vector<std::string>* fired;
void FireA(void* ctx, uint32_t) {
    fired->push_back(std::string("A") + static_cast<const char*>(ctx));
}
void FireB(void* ctx, uint32_t) {
    fired->push_back(std::string("B") + static_cast<const char*>(ctx));
}

TEST_F(NetTest, TimersRunInOrderAndSkipRemovedContexts) {
    std::vector<std::string> got;
    fired = &got;
    static char c1[] = "1", c2[] = "2", c3[] = "3";
    uint32_t e1 = timer_schedule(10, FireA, c1);
    uint32_t e2 = timer_schedule(5, FireB, c2);
    uint32_t e3 = timer_schedule(5, FireB, c3);
    timer_schedule(4, FireA, c3);
    timer_expire_context(c3); // both of its timers go
    uint32_t next = 0;
    ASSERT_FALSE(timer_run_due(GetTickCount() + 15, &next));
    if (e2 == e3 && e1 != e2) {
        // By their due times: a busy host may have moved its clock on between
        // the calls, so that A1 is due first.
        std::vector<std::string> want{"B2", "A1"};
        if (static_cast<int32_t>(e1 - e2) < 0) std::swap(want[0], want[1]);
        EXPECT_EQ(got, want);
    } else {
        EXPECT_EQ(got.size(), 2u);
    }
    fired = nullptr;
}

TEST_F(NetTest, ZeroDelayExpiresOneTickAfterNowAndFarTicksUseTheClock) {
    std::vector<std::string> got;
    fired = &got;
    static char c[] = "z";
    uint32_t next;
    uint32_t now_tick = GetTickCount();
    timer_run_due(now_tick, &next); // "now" is this tick
    uint32_t when = timer_schedule(0, FireA, c);
    EXPECT_GE(static_cast<int32_t>(when - now_tick), 1); // never at "now" itself
    ASSERT_FALSE(timer_run_due(when, &next));
    EXPECT_EQ(got, std::vector<std::string>{"Az"});
    // A tick 2000 ms ahead is not believed: the clock's own tick is used.
    uint32_t far = timer_schedule(2000, FireB, c);
    ASSERT_TRUE(timer_run_due(GetTickCount() + 2000, &next));
    EXPECT_EQ(got, std::vector<std::string>{"Az"});
    EXPECT_EQ(next, far);
    // Within 20 ms the given tick is "now".
    timer_expire_context(c);
    static char d[] = "d";
    uint32_t soon = timer_schedule(15, FireA, d);
    ASSERT_FALSE(timer_run_due(soon, &next));
    EXPECT_EQ(got, (std::vector<std::string>{"Az", "Ad"}));
    fired = nullptr;
}

} // namespace

namespace {

TEST_F(NetTest, FrozenSocketKeepsItsDataUntilThawed) {
    Recorder server{}, client{};
    int port = 0;
    net_sock l = ListenOnAFreePort("127.0.0.1", AsPlug(server), 1, 1, &port);
    char* canonical = nullptr;
    net_sock s = net_socket_new(net_lookup("127.0.0.1", &canonical, 0), port, 0, 0, AsPlug(client));
    std::free(canonical);
    LoopUntil([&] { return !server.accepted.empty(); });
    (*s)->set_frozen(s, 1);
    int fd = static_cast<int>(server.accepted[0]);
    ASSERT_EQ(::send(fd, "frozen", 6, 0), 6);
    auto* ns = reinterpret_cast<net_socket*>(s);
    // The read event only notes that data waits.
    timer_schedule(1, Tick, &client);
    LoopUntil([&] { return ns->frozen_readable; });
    EXPECT_EQ(client.received, "");
    (*s)->set_frozen(s, 0);
    LoopUntil([&] { return client.received == "frozen"; });
    ::close(fd);
    (*s)->close(s);
    (*l)->close(l);
}

} // namespace
