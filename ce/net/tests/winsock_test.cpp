#include "ce/ce.h"
#include "ce/net/winsock_watcher.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <netinet/tcp.h>
#include <string>
#include <thread>

namespace {

class WinsockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    }
    void TearDown() override { WSACleanup(); }

    // A listening TCP socket on a loopback port of the system's choice.
    SOCKET Listener(sockaddr_in* address) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(s, 4), 0);
        int len = sizeof a;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
        *address = a;
        return s;
    }
    // A connected pair on loopback: the listener, the client and the
    // accepted end.
    void Pair(SOCKET* l, SOCKET* c, SOCKET* p) {
        sockaddr_in a{};
        *l = Listener(&a);
        *c = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(*c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        *p = accept(*l, nullptr, nullptr);
        ASSERT_NE(*p, INVALID_SOCKET);
    }
    // A connected pair whose two ends signal an event each for FD_READ and
    // FD_CLOSE.
    void EventedPair(SOCKET* l, SOCKET* c, SOCKET* p, WSAEVENT* cev, WSAEVENT* pev) {
        ASSERT_NO_FATAL_FAILURE(Pair(l, c, p));
        *cev = WSACreateEvent();
        *pev = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(*c, *cev, FD_READ | FD_CLOSE), 0);
        ASSERT_EQ(WSAEventSelect(*p, *pev, FD_READ | FD_CLOSE), 0);
    }
    // Rounds of an exchange that makes the host delay its acknowledgements:
    // p sends 100 bytes, `read` has c take them, p looks whether anything is
    // left unacknowledged, and c answers with 10. Gives the rounds whose
    // bytes stayed unacknowledged; the look allows a few tries for the host
    // to deliver the acknowledgement, and a delayed one is not sent within
    // them.
    static constexpr int kAckRounds = 100;
    template <typename Read> int LingeringRounds(SOCKET c, SOCKET p, Read read) {
        auto unacknowledged = [](SOCKET s) {
            tcp_info info{};
            int len = sizeof info;
            EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_INFO, reinterpret_cast<char*>(&info), &len),
                      0);
            return info.tcpi_unacked;
        };
        int lingering = 0;
        char buf[256] = {};
        for (int i = 0; i < kAckRounds && !HasFailure(); ++i) {
            EXPECT_EQ(send(p, buf, 100, 0), 100);
            read();
            bool acknowledged = false;
            for (int look = 0; look < 100 && !acknowledged; ++look)
                acknowledged = unacknowledged(p) == 0;
            lingering += acknowledged ? 0 : 1;
            EXPECT_EQ(send(c, buf, 10, 0), 10);
            EXPECT_EQ(recv(p, buf, sizeof buf, 0), 10);
        }
        return lingering;
    }
    // A loopback port with nobody listening.
    sockaddr_in ClosedPort() {
        sockaddr_in a{};
        SOCKET s = Listener(&a);
        closesocket(s);
        return a;
    }
    ce::testing::FreshDevice device_{"20"};
};

TEST_F(WinsockTest, RefusedNonBlockingConnectReadsAsFailure) {
    sockaddr_in to = ClosedPort();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    int rc = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0) {
        int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            fd_set w;
            FD_ZERO(&w);
            FD_SET(s, &w);
            timeval tv{2, 0};
            ASSERT_EQ(select(0, nullptr, &w, nullptr, &tv), 1);
            int soError = 0, len = sizeof soError;
            ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len),
                      0);
            EXPECT_EQ(soError, WSAECONNREFUSED);
        } else {
            EXPECT_EQ(err, WSAECONNREFUSED);
        }
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAGetLastError())); // one slot
    closesocket(s);
}

TEST_F(WinsockTest, StreamRoundTripPendingBytesAndPeerClose) {
    SOCKET l, c, p;
    ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
    ASSERT_EQ(send(c, "hello", 5, 0), 5);

    fd_set r;
    FD_ZERO(&r);
    FD_SET(p, &r);
    ASSERT_EQ(select(0, &r, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(FD_ISSET(p, &r));
    u_long pending = 0;
    ASSERT_EQ(ioctlsocket(p, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5u);
    char buf[16] = {};
    EXPECT_EQ(recv(p, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");

    // The peer goes: readable with nothing pending, recv 0, and a send to the
    // dead peer fails with an error instead of killing the process.
    closesocket(c);
    FD_ZERO(&r);
    FD_SET(p, &r);
    timeval tv{5, 0};
    ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
    ASSERT_EQ(ioctlsocket(p, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(recv(p, buf, sizeof buf, 0), 0);
    std::string big(1 << 16, 'x');
    int rc = 0;
    for (int i = 0; i < 50 && rc >= 0; ++i)
        rc = send(p, big.data(), static_cast<int>(big.size()), 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(p);
    closesocket(l);
}

TEST_F(WinsockTest, SelectTimesOutOnTheDeviceClock) {
    sockaddr_in a{};
    SOCKET l = Listener(&a);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(l, &r);
    timeval tv{3, 0};
    DWORD start = GetTickCount();
    EXPECT_EQ(select(0, &r, nullptr, nullptr, &tv), 0);
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(r.fd_count, 0u);
    closesocket(l);
}

TEST_F(WinsockTest, SendBufferReportsTheSizeSetNotTheHostsDouble) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    int size = 0, len = sizeof size;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len), 0);
    EXPECT_EQ(size, 8192);
    size = 16384;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size), 0);
    size = 0;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len), 0);
    EXPECT_EQ(size, 16384);
    DWORD ms = 1500, back = 0;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms), 0);
    len = sizeof back;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
    EXPECT_EQ(back, 1500u);
    closesocket(s);
}

TEST_F(WinsockTest, BroadcastGoesToTheConfiguredAddress) {
    SOCKET rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int len = sizeof a;
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len), 0);

    SOCKET tx = socket(AF_INET, SOCK_DGRAM, 0);
    BOOL on = TRUE;
    ASSERT_EQ(setsockopt(tx, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on), 0);
    sockaddr_in to = a;
    to.sin_addr.s_addr = inet_addr("255.255.255.255");
    ASSERT_EQ(sendto(tx, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);

    char buf[8] = {};
    sockaddr_in from{};
    int fromLen = sizeof from;
    ASSERT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_STREQ(inet_ntoa(from.sin_addr), "127.0.0.1");
    closesocket(tx);
    closesocket(rx);
}

TEST_F(WinsockTest, NamesAndAddresses) {
    EXPECT_EQ(inet_addr("not.an.address"), INADDR_NONE);
    EXPECT_EQ(ntohs(htons(5494)), 5494);
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<in_addr*>(h->h_addr_list[0])->s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    char name[260] = {};
    EXPECT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, EventsFromTheLoadedLibrary) {
    HMODULE ws2 = LoadLibrary(u"ws2.dll");
    ASSERT_NE(ws2, nullptr);
    auto create = reinterpret_cast<WSAEVENT (*)()>(GetProcAddress(ws2, u"WSACreateEvent"));
    auto select =
        reinterpret_cast<int (*)(SOCKET, WSAEVENT, long)>(GetProcAddress(ws2, u"WSAEventSelect"));
    auto enumerate = reinterpret_cast<int (*)(SOCKET, WSAEVENT, LPWSANETWORKEVENTS)>(
        GetProcAddress(ws2, u"WSAEnumNetworkEvents"));
    auto close = reinterpret_cast<BOOL (*)(WSAEVENT)>(GetProcAddress(ws2, u"WSACloseEvent"));
    ASSERT_TRUE(create && select && enumerate && close);

    sockaddr_in a{};
    SOCKET l = Listener(&a);
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    WSAEVENT ev = create();
    ASSERT_EQ(select(c, ev, FD_CONNECT | FD_READ | FD_CLOSE), 0);
    // Before connect the socket has nothing to report, and the close of the
    // connection still comes once it has been made.
    EXPECT_EQ(WaitForSingleObject(ev, 100), WAIT_TIMEOUT);
    int rc = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(rc == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    WSANETWORKEVENTS ne{};
    ASSERT_EQ(enumerate(c, ev, &ne), 0);
    EXPECT_TRUE(ne.lNetworkEvents & FD_CONNECT);
    EXPECT_EQ(ne.iErrorCode[FD_CONNECT_BIT], 0);

    SOCKET p = accept(l, nullptr, nullptr);
    send(p, "x", 1, 0);
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(enumerate(c, ev, &ne), 0);
    EXPECT_EQ(ne.lNetworkEvents, FD_READ);
    char b;
    EXPECT_EQ(recv(c, &b, 1, 0), 1);
    closesocket(p);
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(enumerate(c, ev, &ne), 0);
    EXPECT_EQ(ne.lNetworkEvents, FD_CLOSE);
    EXPECT_TRUE(close(ev));
    closesocket(c);
    closesocket(l);
    FreeLibrary(ws2);
}

// While the host takes in a peer's close, its poll may show input and no end
// of the stream (the close's place in the stream, with not a byte to read).
// The watcher is given that view of the client socket throughout: a close with
// nothing left to read is still FD_CLOSE alone, and bytes sent before it are
// FD_READ first, then FD_CLOSE once they are read.
// Waits on the event until one wait has polled its sockets, which makes them
// their waiters' to watch (a wait whose time ran out first polled nothing).
void MakeTheWaitsWatch(WSAEVENT e) {
    unsigned long long polled = ce::winsock::WatcherCountsNow().waits;
    while (ce::winsock::WatcherCountsNow().waits == polled)
        EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
}

std::atomic<int> g_input_only_fd{-1};
short InputWithoutTheEnd(int fd, short revents) {
    if (fd != g_input_only_fd.load()) return revents;
    return static_cast<short>(revents & ~(POLLRDHUP | POLLHUP));
}
struct InputOnlyView {
    explicit InputOnlyView(SOCKET s) {
        g_input_only_fd = static_cast<int>(s);
        ce::winsock::FilterHostReports(InputWithoutTheEnd);
    }
    ~InputOnlyView() {
        ce::winsock::FilterHostReports(nullptr);
        g_input_only_fd = -1;
    }
};

TEST_F(WinsockTest, ACloseThatPollsAsInputIsReportedAsTheClose) {
    for (int bytes : {0, 1}) {
        SCOPED_TRACE(bytes);
        SOCKET l, c, p;
        ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
        WSAEVENT ev = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(c, ev, FD_READ | FD_CLOSE), 0);
        InputOnlyView view(c);
        if (bytes) {
            ASSERT_EQ(send(p, "x", 1, 0), 1);
        }
        closesocket(p);
        WSANETWORKEVENTS ne{};
        if (bytes) {
            ASSERT_EQ(WaitForSingleObject(ev, 120000), WAIT_OBJECT_0);
            ASSERT_EQ(WSAEnumNetworkEvents(c, ev, &ne), 0);
            EXPECT_EQ(ne.lNetworkEvents, FD_READ);
            char b = 0;
            EXPECT_EQ(recv(c, &b, 1, 0), 1);
            EXPECT_EQ(b, 'x');
        }
        ASSERT_EQ(WaitForSingleObject(ev, 120000), WAIT_OBJECT_0);
        ASSERT_EQ(WSAEnumNetworkEvents(c, ev, &ne), 0);
        EXPECT_EQ(ne.lNetworkEvents, FD_CLOSE);
        closesocket(c);
        closesocket(l);
        WSACloseEvent(ev);
    }
}

// The events of a socket nobody waits on are the watcher's to record; those
// of a socket whose event a thread waits on are polled by that thread. Here
// the accepted end's events are only read (never waited on), the client's
// waited on. Each recv on the accepted end re-enables FD_READ while the
// watcher sleeps in poll without that socket: only the wake-up of the
// re-enabling call lets it see the next message. A watcher that relied on a
// poll time-out instead would end polls with nothing ready, and one with
// neither would leave the read spinning to its bound.
TEST_F(WinsockTest, ReenabledEventsWakeTheWatcherAtOnce) {
    SOCKET l, c, p;
    WSAEVENT cev, pev;
    ASSERT_NO_FATAL_FAILURE(EventedPair(&l, &c, &p, &cev, &pev));

    // Takes the byte that FD_READ announced and sends it on.
    auto take = [](SOCKET s, long events, SOCKET to, char expected) {
        EXPECT_EQ(events, FD_READ);
        char b = 0;
        EXPECT_EQ(recv(s, &b, 1, 0), 1);
        EXPECT_EQ(b, expected);
        return to == INVALID_SOCKET || send(to, &b, 1, 0) == 1;
    };
    // The events recorded for s, read until there are some; the count of
    // tries only bounds a hang.
    auto read_events = [](SOCKET s) {
        WSANETWORKEVENTS ne{};
        for (long tries = 0; tries < 100000000 && !ne.lNetworkEvents; ++tries) {
            if (WSAEnumNetworkEvents(s, nullptr, &ne) != 0) break;
            if (!ne.lNetworkEvents) std::this_thread::yield();
        }
        return ne.lNetworkEvents;
    };
    // The events recorded for s once its event is signalled; the wait only
    // bounds a hang.
    auto wait_events = [](SOCKET s, WSAEVENT e) {
        EXPECT_EQ(WaitForSingleObject(e, 120000), WAIT_OBJECT_0);
        WSANETWORKEVENTS ne{};
        EXPECT_EQ(WSAEnumNetworkEvents(s, e, &ne), 0);
        return ne.lNetworkEvents;
    };
    MakeTheWaitsWatch(cev);
    const int rounds = 500;
    ce::winsock::WatcherCounts before = ce::winsock::WatcherCountsNow();
    for (int i = 0; i < rounds && !HasFailure(); ++i) {
        char m = static_cast<char>('a' + i % 26);
        ASSERT_EQ(send(c, &m, 1, 0), 1);
        ASSERT_TRUE(take(p, read_events(p), p, m));
        ASSERT_TRUE(take(c, wait_events(c, cev), INVALID_SOCKET, m));
    }
    ce::winsock::WatcherCounts after = ce::winsock::WatcherCountsNow();
    EXPECT_EQ(after.timeouts, before.timeouts);
    // Wake-ups that come while the watcher is up already count once.
    EXPECT_GE(after.wakes - before.wakes, static_cast<unsigned long long>(rounds / 2));
    EXPECT_GE(after.direct - before.direct, static_cast<unsigned long long>(rounds));

    closesocket(p);
    EXPECT_EQ(wait_events(c, cev), FD_CLOSE);
    closesocket(c);
    closesocket(l);
    WSACloseEvent(cev);
    WSACloseEvent(pev);
}

// A thread that waits on a socket's event wakes straight from the host: once
// both ends have been waited on, a round trip of small messages is seen by
// the waits' own polls alone, never by the watcher (which would cost each
// message a wake-up of the watcher and a hand-off to the waiting thread).
TEST_F(WinsockTest, AThreadWaitingOnASocketsEventPollsTheSocketItself) {
    SOCKET l, c, p;
    WSAEVENT cev, pev;
    ASSERT_NO_FATAL_FAILURE(EventedPair(&l, &c, &p, &cev, &pev));
    // Waits for FD_READ on s, takes the byte and sends it on; the wait only
    // bounds a hang.
    auto pass = [](SOCKET s, WSAEVENT e, SOCKET to, char expected) {
        EXPECT_EQ(WaitForSingleObject(e, 120000), WAIT_OBJECT_0);
        WSANETWORKEVENTS ne{};
        EXPECT_EQ(WSAEnumNetworkEvents(s, e, &ne), 0);
        EXPECT_EQ(ne.lNetworkEvents, FD_READ);
        char b = 0;
        EXPECT_EQ(recv(s, &b, 1, 0), 1);
        EXPECT_EQ(b, expected);
        return to == INVALID_SOCKET || send(to, &b, 1, 0) == 1;
    };
    MakeTheWaitsWatch(cev);
    MakeTheWaitsWatch(pev);
    const int rounds = 200;
    ce::winsock::WatcherCounts before = ce::winsock::WatcherCountsNow();
    for (int i = 0; i < rounds && !HasFailure(); ++i) {
        char m = static_cast<char>('a' + i % 26);
        ASSERT_EQ(send(c, &m, 1, 0), 1);
        ASSERT_TRUE(pass(p, pev, p, m));
        ASSERT_TRUE(pass(c, cev, INVALID_SOCKET, m));
    }
    ce::winsock::WatcherCounts after = ce::winsock::WatcherCountsNow();
    EXPECT_EQ(after.reports, before.reports);
    EXPECT_GE(after.direct - before.direct, static_cast<unsigned long long>(2 * rounds));
    closesocket(p);
    closesocket(c);
    closesocket(l);
    WSACloseEvent(cev);
    WSACloseEvent(pev);
}

// Once a socket is its waiters' to watch, nobody records its events between
// waits: a wait whose time is up, a wait of no time above all, still sees
// what the host holds for it.
TEST_F(WinsockTest, AWaitOfNoTimeSeesWhatTheHostHoldsForASocketItsWaitersWatch) {
    SOCKET l, c, p;
    ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
    WSAEVENT ev = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(c, ev, FD_READ | FD_CLOSE), 0);
    MakeTheWaitsWatch(ev);
    ASSERT_EQ(send(p, "x", 1, 0), 1);
    pollfd arrived{static_cast<int>(c), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 120000), 1); // the byte is on the host socket
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    WSANETWORKEVENTS ne{};
    ASSERT_EQ(WSAEnumNetworkEvents(c, ev, &ne), 0);
    EXPECT_EQ(ne.lNetworkEvents, FD_READ);
    closesocket(p);
    closesocket(c);
    closesocket(l);
    WSACloseEvent(ev);
}

// A poll holds the host socket open: closing a socket must end every poll
// that has it, or the peer never sees the close. The holder is the watcher
// (which polled the socket before a wait made it its waiters') or another
// thread waiting on the socket's event.
TEST_F(WinsockTest, AClosedSocketIsLetGoByEveryPollThatHeldIt) {
    for (bool other_thread : {false, true}) {
        SCOPED_TRACE(other_thread ? "another thread's wait" : "the watcher");
        SOCKET l, c, p;
        ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
        WSAEVENT ev = WSACreateEvent();
        HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(WSAEventSelect(c, ev, FD_READ | FD_OOB | FD_CLOSE), 0);
        Sleep(20); // the watcher is back in its poll, with the socket in it
        std::thread waiter;
        if (other_thread) {
            waiter = std::thread([&] {
                HANDLE both[] = {ev, stop};
                WaitForMultipleObjects(2, both, FALSE, 120000);
            });
            Sleep(20); // the waiter is in its poll
        } else {
            MakeTheWaitsWatch(ev);
        }
        closesocket(c);
        // The host's own wait on the peer; its bound only limits a hang.
        pollfd peer{static_cast<int>(p), POLLIN, 0};
        EXPECT_EQ(::poll(&peer, 1, 120000), 1);
        char b;
        EXPECT_EQ(recv(p, &b, 1, 0), 0);
        SetEvent(stop);
        if (waiter.joinable()) waiter.join();
        closesocket(p);
        closesocket(l);
        WSACloseEvent(ev);
        CloseHandle(stop);
    }
}

// Once a connection turns interactive (each side answers what it reads) the
// host delays its acknowledgements, and a sender whose Nagle algorithm waits
// for one holds its next small segment back for 40 ms or more. A recv has the
// bytes it took acknowledged at once: the sender sees nothing unacknowledged
// right after it. The look allows a few tries for the host to deliver the
// acknowledgement; a delayed one is not sent within them.
TEST_F(WinsockTest, ARecvHasWhatItTookAcknowledgedAtOnce) {
    SOCKET l, c, p;
    ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
    char buf[256] = {};
    int lingering = LingeringRounds(c, p, [&] { ASSERT_EQ(recv(c, buf, sizeof buf, 0), 100); });
    // Without the at-once acknowledgement nearly every round lingers.
    EXPECT_LE(lingering, kAckRounds / 10);
    closesocket(p);
    closesocket(c);
    closesocket(l);
}

// On an event-selected socket the acknowledgement of what a recv took waits
// for the thread's next wait (a reply sent before then carries it): by the
// wait's start it is given, so the sender sees nothing unacknowledged, round
// after round of an exchange that makes the host delay its acknowledgements;
// also when the socket's events were selected again in between, as a thaw
// does.
TEST_F(WinsockTest, AnEventSelectedRecvIsAcknowledgedByTheNextWait) {
    for (bool reselect : {false, true}) {
        SCOPED_TRACE(reselect ? "selected again" : "selected once");
        SOCKET l, c, p;
        ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
        WSAEVENT ev = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(c, ev, FD_READ), 0);
        char buf[256] = {};
        int lingering = LingeringRounds(c, p, [&] {
            ASSERT_EQ(WaitForSingleObject(ev, 120000), WAIT_OBJECT_0);
            WSANETWORKEVENTS ne{};
            ASSERT_EQ(WSAEnumNetworkEvents(c, ev, &ne), 0);
            ASSERT_EQ(recv(c, buf, sizeof buf, 0), 100);
            if (reselect) {
                ASSERT_EQ(WSAEventSelect(c, ev, FD_READ), 0);
            }
            WaitForSingleObject(ev, 0); // the wait that gives what the recv owes
        });
        EXPECT_LE(lingering, kAckRounds / 10);
        closesocket(p);
        closesocket(c);
        closesocket(l);
        WSACloseEvent(ev);
    }
}

// With out-of-band data inline, the urgent mark reads false only while urgent
// data waits ahead of the read position: a read stops at the mark, and the
// mark reads true at it, past it and on a stream that never had any.
TEST_F(WinsockTest, TheUrgentMarkIsFalseOnlyBeforeWaitingUrgentData) {
    SOCKET l, c, p;
    ASSERT_NO_FATAL_FAILURE(Pair(&l, &c, &p));
    int on = 1;
    ASSERT_EQ(setsockopt(p, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<char*>(&on), sizeof on), 0);
    u_long mark = 0;
    ASSERT_EQ(ioctlsocket(p, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, 1u);
    ASSERT_EQ(send(c, "ab", 2, 0), 2);
    ASSERT_EQ(send(c, "c", 1, MSG_OOB), 1);
    u_long pending = 0;
    for (int i = 0; i < 10000 && pending < 3; ++i) {
        ASSERT_EQ(ioctlsocket(p, FIONREAD, &pending), 0);
        if (pending < 3) Sleep(1);
    }
    ASSERT_EQ(pending, 3u);
    ASSERT_EQ(ioctlsocket(p, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, 0u);
    char buf[8] = {};
    ASSERT_EQ(recv(p, buf, sizeof buf, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    ASSERT_EQ(ioctlsocket(p, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, 1u);
    ASSERT_EQ(recv(p, buf, sizeof buf, 0), 1);
    EXPECT_EQ(buf[0], 'c');
    ASSERT_EQ(ioctlsocket(p, SIOCATMARK, &mark), 0);
    EXPECT_EQ(mark, 1u);
    closesocket(p);
    closesocket(c);
    closesocket(l);
}

} // namespace
