// The secure channel's plain road: frames, serialised sends, the stream face
// with its read time-out, and the datagram operations.
#include "comm/transport/secure_channel.h"
#include "platform/testing/log_capture.h"
#include "comm/transport/tests/loopback_peer.h"
#include "comm/transport/tests/tcp_send_queue.h"

#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using comm_test::Frame;
using comm_test::LoopbackPeer;

std::string Bytes(const MB& mb, int from = 0) {
    return std::string(reinterpret_cast<const char*>(mb.Data()) + from,
                       static_cast<size_t>(mb.Length() - from));
}

using platform_testing::Logged;

// True once what the peer wrote has reached the channel's socket (no byte
// unsent or unacknowledged) and the channel has read it all (none waiting
// there);
// false after minutes, a bound against a hang.
bool TakenByTheChannel(const LoopbackPeer& peer, SC& sc) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
        u_long unread = 1;
        if (comm_test::UnacknowledgedBytes(peer.Connection()) == 0 &&
            ioctlsocket(sc.m_socket, FIONREAD, &unread) == 0 && unread == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ScPlainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ce::testing::SetClockScale("20");
        platform_testing::log_capture::Clear();
    }
    void TearDown() override { ce::testing::SetClockScale(std::getenv("TAGSTAGE_CLOCK_SCALE")); }
    void Connect(SC& sc, LoopbackPeer& peer, int defaultPort = 5494) {
        ASSERT_EQ(sc.Connect(peer.Address().c_str(), defaultPort, 5), S_OK);
        ASSERT_TRUE(peer.Accept());
    }
    ce::testing::FreshDevice device_;
};

TEST_F(ScPlainTest, ReceiveMsgGivesWholeFramesAndKeepsTheNext) {
    LoopbackPeer peer;
    SC sc;
    Connect(sc, peer);
    BOOL debug = g_bLogDebug;
    g_bLogDebug = TRUE;
    std::string first = Frame("first frame"), second = Frame("second");
    // Each part is taken by the channel before the next is written, so the
    // frame arrives in three pieces however the host schedules the threads.
    std::thread writer([&] {
        peer.Write(first.substr(0, 3)); // not even the length yet
        EXPECT_TRUE(TakenByTheChannel(peer, sc));
        peer.Write(first.substr(3, 5));
        EXPECT_TRUE(TakenByTheChannel(peer, sc));
        peer.Write(first.substr(8) + second); // the rest and the next in one write
    });
    MB mb;
    ASSERT_EQ(sc.ReceiveMsg(mb, 3600), S_OK); // the time-out only bounds a hang
    writer.join();
    ASSERT_GE(mb.Length(), static_cast<int>(first.size()));
    EXPECT_EQ(Bytes(mb).substr(0, first.size()), first);
    // The caller removes the first frame; what follows is the next one.
    ASSERT_TRUE(mb.RemoveFrontMessage());
    ASSERT_EQ(sc.ReceiveMsg(mb, 5), S_OK);
    EXPECT_EQ(Bytes(mb), second);
    EXPECT_TRUE(Logged("DEBUG: SC::ReceiveMsg: remaining bytes " + std::to_string(second.size())));
    g_bLogDebug = debug;
}

TEST_F(ScPlainTest, ReceiveMsgReportsTimeOutAndClose) {
    LoopbackPeer peer;
    SC sc;
    Connect(sc, peer);
    MB mb;
    EXPECT_EQ(sc.ReceiveMsg(mb, 1), kHrSocketTimeout);
    peer.Write(std::string("\0\0", 2)); // half a length, then the peer goes
    peer.CloseConnection();
    EXPECT_EQ(sc.ReceiveMsg(mb, 5), kHrConnectionClosed);
    EXPECT_EQ(mb.Length(), 2);
}

// Sends from several threads never interleave: each frame arrives whole.
TEST_F(ScPlainTest, SendsFromThreadsStayWhole) {
    LoopbackPeer peer;
    SC sc;
    Connect(sc, peer);
    constexpr int kThreads = 4, kFrames = 20, kBody = 70000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&sc, t] {
            std::string f = Frame(std::string(kBody, static_cast<char>('a' + t)));
            for (int i = 0; i < kFrames; ++i)
                EXPECT_EQ(sc.Send(f.data(), static_cast<int>(f.size()), 30), S_OK);
        });
    std::string got = peer.Read(static_cast<size_t>(kThreads * kFrames * (kBody + 4)));
    for (auto& s : senders)
        s.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kFrames * (kBody + 4)));
    for (size_t at = 0; at < got.size(); at += kBody + 4) {
        std::string body = got.substr(at + 4, kBody);
        ASSERT_EQ(body, std::string(kBody, body[0])) << "frame at " << at;
    }
}

TEST_F(ScPlainTest, StreamReadsWithTheReadTimeOut) {
    LoopbackPeer peer;
    SC sc;
    Connect(sc, peer);
    DWORD option = 0;
    EXPECT_EQ(sc.GetOption(0, &option), S_OK);
    EXPECT_EQ(option, 40u);
    EXPECT_EQ(sc.SetOption(0, 5), S_OK);
    EXPECT_EQ(sc.GetOption(0, &option), S_OK);
    EXPECT_EQ(option, 5u);
    EXPECT_EQ(sc.SetOption(7, 9), S_OK); // other options: ignored
    EXPECT_EQ(sc.GetOption(0, &option), S_OK);
    EXPECT_EQ(option, 5u);

    char buf[100];
    ULONG count = 99;
    DWORD start = GetTickCount();
    EXPECT_EQ(sc.Read(buf, 100, &count), kHrSocketTimeout);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(GetTickCount() - start, 5000u);
    EXPECT_FALSE(Logged("ERROR: SC: Timed out reading"));

    peer.Write(std::string(40, 'q'));
    start = GetTickCount();
    EXPECT_EQ(sc.Read(buf, 100, &count), kHrSocketTimeout);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(std::string(buf, 40), std::string(40, 'q'));
    EXPECT_GE(GetTickCount() - start, 10000u); // 5 and then at least 5 more
    EXPECT_TRUE(Logged("ERROR: SC: Timed out reading"));

    // Exactly what was asked for, the rest stays for the next read.
    peer.Write("abcdefgh");
    EXPECT_EQ(sc.Read(buf, 3, &count), S_OK);
    EXPECT_EQ(std::string(buf, count), "abc");
    EXPECT_EQ(sc.Read(buf, 5, &count), S_OK);
    EXPECT_EQ(std::string(buf, count), "defgh");

    ULONG written = 0;
    EXPECT_EQ(sc.Write("reply", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(peer.Read(5), "reply");
    // The other stream operations answer 0 and do nothing.
    EXPECT_EQ(sc.Commit(0), S_OK);
    EXPECT_EQ(sc.Stat(nullptr, 0), S_OK);
}

TEST_F(ScPlainTest, StreamWithoutSocketAndAfterThePeerLeft) {
    SC sc;
    char buf[4];
    ULONG count = 1;
    EXPECT_EQ(sc.Read(buf, 4, &count), kHrNoSocket);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sc.Write("x", 1, &count), kHrNoSocket);

    LoopbackPeer peer;
    Connect(sc, peer);
    peer.CloseConnection();
    EXPECT_EQ(sc.Read(buf, 4, &count), kHrConnectionClosed);
    EXPECT_TRUE(Logged("ERROR: SC: Error 800704CA receiving data"));
    // Writing into the dead connection fails and closes the channel.
    std::string big(1 << 20, 'z');
    HRESULT hr = S_OK;
    for (int i = 0; i < 20 && hr == S_OK; ++i)
        hr = sc.Write(big.data(), static_cast<ULONG>(big.size()), &count);
    EXPECT_NE(hr, S_OK);
    EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
}

// Without "TLS", with "TLS" = 0 and on the plain ports, the bytes go out as
// they are.
TEST_F(ScPlainTest, PlainUnlessTlsIsOn) {
    struct Case {
        const char16_t* tls; // null: no value
        int defaultPort;
    };
    for (Case c : {Case{nullptr, 5494}, Case{u"", 5494}, Case{u"0", 5494}, Case{u"1", 5498},
                   Case{u"1", 5493}}) {
        SCOPED_TRACE(c.defaultPort);
        if (c.tls)
            ASSERT_TRUE(RegWriteAppString(u"TLS", c.tls));
        else
            RegDeleteAppValue(u"TLS");
        LoopbackPeer peer;
        SC sc;
        Connect(sc, peer, c.defaultPort);
        EXPECT_EQ(sc.m_nState, CSslSocket::kPlain);
        EXPECT_EQ(sc.m_pCredentials, nullptr);
        std::string f = Frame("hello");
        EXPECT_EQ(sc.Send(f.data(), static_cast<int>(f.size()), 5), S_OK);
        EXPECT_EQ(peer.Read(f.size()), f);
    }
}

TEST_F(ScPlainTest, ConnectFailureClosesTheChannel) {
    SC sc;
    EXPECT_EQ(sc.Connect(u"no-such-host.invalid", 5494, 5), kHrHostNotFound);
    EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
    std::u16string address;
    {
        LoopbackPeer gone;
        address = gone.Address();
    }
    EXPECT_EQ(sc.Connect(address.c_str(), 5494, 5), static_cast<HRESULT>(0x8007274D));
    EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
}

TEST_F(ScPlainTest, MoveToHandsTheConnectionOver) {
    LoopbackPeer peer;
    SC a, b;
    Connect(a, peer);
    a.SetOption(0, 7);
    peer.Write("abc");
    char buf[2];
    ULONG count = 0;
    ASSERT_EQ(a.Read(buf, 1, &count), S_OK); // "bc" stay buffered
    a.MoveTo(&b);
    EXPECT_EQ(a.m_socket, INVALID_SOCKET);
    DWORD option = 0;
    b.GetOption(0, &option);
    EXPECT_EQ(option, 7u);
    ASSERT_EQ(b.Read(buf, 2, &count), S_OK);
    EXPECT_EQ(std::string(buf, count), "bc");
    EXPECT_EQ(b.Send("x", 1, 5), S_OK);
    EXPECT_EQ(peer.Read(1), "x");
}

TEST_F(ScPlainTest, DatagramsBothWays) {
    SC receiver, sender;
    ASSERT_TRUE(receiver.OpenUdp(0));
    ASSERT_TRUE(sender.OpenUdp(0));
    sockaddr_in bound{};
    int len = sizeof bound;
    getsockname(receiver.m_socket, reinterpret_cast<sockaddr*>(&bound), &len);
    int port = ntohs(bound.sin_port);

    MB out;
    out.Append("skip", 4);
    out.Append("datagram", 8);
    out.SetReadPos(4); // only the unread bytes go
    EXPECT_EQ(sender.SendTo(out, inet_addr("127.0.0.1"), port), 8);
    MB in;
    in.Append("old", 3);
    CString from;
    int fromPort = 0;
    ASSERT_TRUE(receiver.ReceiveFrom(in, from, fromPort, 5000));
    EXPECT_EQ(Bytes(in), "datagram");
    EXPECT_EQ(from, CString(u"127.0.0.1"));
    getsockname(sender.m_socket, reinterpret_cast<sockaddr*>(&bound), &len);
    EXPECT_EQ(fromPort, ntohs(bound.sin_port));
    // Nothing more: a time-out is false, and the buffer is empty.
    EXPECT_FALSE(receiver.ReceiveFrom(in, from, fromPort, 1000));
    EXPECT_EQ(in.Length(), 0);
}

// An empty datagram is taken off the queue: the one behind it comes next.
TEST_F(ScPlainTest, AnEmptyDatagramDoesNotBlockTheNext) {
    SC receiver, sender;
    ASSERT_TRUE(receiver.OpenUdp(0));
    ASSERT_TRUE(sender.OpenUdp(0));
    sockaddr_in bound{};
    int len = sizeof bound;
    getsockname(receiver.m_socket, reinterpret_cast<sockaddr*>(&bound), &len);
    MB empty, one;
    one.Append("x", 1);
    EXPECT_EQ(sender.SendTo(empty, inet_addr("127.0.0.1"), ntohs(bound.sin_port)), 0);
    EXPECT_EQ(sender.SendTo(one, inet_addr("127.0.0.1"), ntohs(bound.sin_port)), 1);
    MB in;
    CString from;
    int fromPort = 0;
    EXPECT_FALSE(receiver.ReceiveFrom(in, from, fromPort, 5000));
    ASSERT_TRUE(receiver.ReceiveFrom(in, from, fromPort, 5000));
    EXPECT_EQ(Bytes(in), "x");
}

// A port held by a socket that does not share it cannot be bound.
TEST_F(ScPlainTest, BindFailureClosesTheSocket) {
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    SC sc;
    EXPECT_FALSE(sc.OpenUdp(ntohs(a.sin_port)));
    EXPECT_TRUE(Logged("ERROR: SC::Error binding socket"));
    EXPECT_EQ(sc.m_socket, INVALID_SOCKET);
    ::close(holder);
}

} // namespace
