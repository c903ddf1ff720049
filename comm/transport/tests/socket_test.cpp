#include "comm/transport/secure_channel.h"
#include "comm/transport/socket.h"
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform_testing::Logged;

// A loopback listener of the test's own.
struct Peer {
    SOCKET listener = INVALID_SOCKET;
    SOCKET accepted = INVALID_SOCKET;
    int port = 0;
    Peer() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 0), &d);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        int len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void Accept() { accepted = accept(listener, nullptr, nullptr); }
    void CloseListener() {
        closesocket(listener);
        listener = INVALID_SOCKET;
    }
    ~Peer() {
        if (accepted != INVALID_SOCKET) closesocket(accepted);
        if (listener != INVALID_SOCKET) closesocket(listener);
        WSACleanup();
    }
    std::u16string Address() const {
        std::u16string a = u"127.0.0.1:";
        for (char c : std::to_string(port))
            a.push_back(static_cast<char16_t>(c));
        return a;
    }
};

class SocketTest : public ::testing::Test {
  protected:
    platform_testing::LogCapture log_;
    ce::testing::FreshDevice device_{"50"};
};

TEST_F(SocketTest, FailuresMapToTheirResults) {
    struct Case {
        const char* name;
        HRESULT expected;
        bool channel; // through the secure channel, whose receive slot decrypts
    };
    for (Case c : {Case{"unresolved host", static_cast<HRESULT>(0x80072AF9), false},
                   Case{"refused", static_cast<HRESULT>(0x8007274D), false},
                   Case{"time-out", static_cast<HRESULT>(0x800705B4), false},
                   Case{"closed by peer", static_cast<HRESULT>(0x800704CA), false},
                   Case{"unresolved host", static_cast<HRESULT>(0x80072AF9), true},
                   Case{"refused", static_cast<HRESULT>(0x8007274D), true},
                   Case{"time-out", static_cast<HRESULT>(0x800705B4), true},
                   Case{"closed by peer", static_cast<HRESULT>(0x800704CA), true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.channel ? " (SC)" : ""));
        platform_testing::log_capture::Clear();
        Peer peer;
        std::unique_ptr<CSocket> owned(c.channel ? new SC : new CSocket);
        CSocket& s = *owned;
        MB mb;
        HRESULT hr = S_OK;
        std::string name = c.name;
        if (name == "unresolved host") {
            hr = s.Connect(u"no-such-host.invalid:6000", 5494, 5);
            EXPECT_TRUE(
                Logged(u"ERROR: Socket: Cannot resolve server address no-such-host.invalid:6000"));
        } else if (name == "refused") {
            std::u16string address = peer.Address();
            peer.CloseListener();
            hr = s.Connect(address.c_str(), 5494, 5);
            std::u16string port = address.substr(10);
            EXPECT_TRUE(Logged(u"ERROR: Socket: Error connecting " + address + u" (" + port +
                               u") [WSAECONNREFUSED]"));
            EXPECT_EQ(s.m_socket, INVALID_SOCKET);
        } else {
            ASSERT_EQ(s.Connect(peer.Address().c_str(), 5494, 5), S_OK);
            peer.Accept();
            if (name == "time-out") {
                hr = s.ReceiveAvailable(mb, 3);
            } else {
                closesocket(peer.accepted);
                peer.accepted = INVALID_SOCKET;
                hr = s.ReceiveAvailable(mb, 5);
                EXPECT_TRUE(Logged(u"ERROR: Socket: The connection has been gracefully closed"));
            }
        }
        EXPECT_EQ(hr, c.expected);
    }
}

TEST_F(SocketTest, AddressPortOrDefault) {
    Peer peer;
    std::u16string port;
    for (char c : std::to_string(peer.port))
        port.push_back(static_cast<char16_t>(c));
    for (std::u16string address :
         {u"127.0.0.1:" + port, std::u16string(u"127.0.0.1"), std::u16string(u"localhost:0")}) {
        CSocket s;
        ASSERT_EQ(s.Connect(address.c_str(), peer.port, 5), S_OK);
        EXPECT_EQ(s.m_nPort, peer.port);
        EXPECT_EQ(std::u16string(s.m_pszHost), address);
        peer.Accept();
        closesocket(peer.accepted);
        peer.accepted = INVALID_SOCKET;
    }
}

TEST_F(SocketTest, SendsEverythingAndReceivesWhatIsPending) {
    Peer peer;
    CSocket s;
    ASSERT_EQ(s.Connect(peer.Address().c_str(), 0, 5), S_OK);
    peer.Accept();
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        int n;
        while (got.size() < data.size() && (n = recv(peer.accepted, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<size_t>(n));
        send(peer.accepted, "reply", 5, 0);
    });
    EXPECT_EQ(s.Send(data.data(), static_cast<int>(data.size()), 60), S_OK);
    reader.join();
    EXPECT_EQ(got, data);
    int size = 0, len = sizeof size;
    getsockopt(s.m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len);
    EXPECT_EQ(size, 16384); // raised from the device's 8192
    MB mb;
    ASSERT_EQ(s.ReceiveAvailable(mb, 5), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mb.Data()), mb.Length()), "reply");
}

// A peer that stops reading cannot hold the program: the time limit holds.
TEST_F(SocketTest, SendToAPeerThatStopsReadingTimesOut) {
    Peer peer;
    CSocket s;
    ASSERT_EQ(s.Connect(peer.Address().c_str(), 0, 5), S_OK);
    peer.Accept();
    std::string data(32 << 20, 'y');
    DWORD start = GetTickCount();
    EXPECT_EQ(s.Send(data.data(), static_cast<int>(data.size()), 20), kHrSocketTimeout);
    EXPECT_GE(GetTickCount() - start, 20000u);
    // The peer goes first, so that the five-second linger on close has
    // nothing left to wait for.
    closesocket(peer.accepted);
    peer.accepted = INVALID_SOCKET;
}

TEST_F(SocketTest, ErrorNamesAndResults) {
    EXPECT_EQ(std::u16string(GetWSAErrorName(static_cast<int>(0x80072746))), u"WSAECONNRESET");
    EXPECT_EQ(GetWSAErrorName(12345), nullptr);
    LogSocketError(u"Socket: Error on send", 10054);
    EXPECT_TRUE(Logged(u"ERROR: Socket: Error on send [WSAECONNRESET]"));
    EXPECT_EQ(LastErrorToHResult(), static_cast<HRESULT>(0x80072746));
    SetLastError(0);
    EXPECT_EQ(LastErrorToHResult(), E_FAIL);
    SetLastError(static_cast<DWORD>(0x80090308));
    EXPECT_EQ(LastErrorToHResult(), static_cast<HRESULT>(0x80090308));
    SetLastError(0);
    LogSocketError(u"x", 4242);
    EXPECT_TRUE(Logged(u"ERROR: x [unknown error 4242 (0)]"));
}

} // namespace
