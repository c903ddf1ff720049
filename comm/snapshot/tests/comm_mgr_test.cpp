// The DS connection against the test server over loopback: pulses, replies,
// receipts, types without a class, PC frames, broken frames and failures.
#include "comm/snapshot/ds_comm_mgr.h"

#include "comm/wire/ds_messages.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

using platform_testing::Logged;

class CommMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitWinsock();
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
    }
    void TearDown() override {
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
    }
    void Connect(TestServer& server) {
        ASSERT_TRUE(server.Started()) << server.Errors();
        conn_.ResetForConnect();
        // The server listens before it writes its port: the time-out only
        // bounds a hang.
        ASSERT_EQ(conn_.m_transport.Connect(Wide(server.Address()).c_str(), 5494, 300), S_OK);
        conn_.m_bConnected = 1;
    }
    // What the server sends comes at once; the default only bounds a hang.
    std::unique_ptr<DSMsg> Receive(int seconds = 300) {
        return std::unique_ptr<DSMsg>(conn_.ReceiveMsg(seconds));
    }

    // Real time: the waits are the server's.
    ce::testing::FreshDevice device_{"1"};
    DSCommMgr conn_;
};

TEST_F(CommMgrTest, PulsesAreEchoedAndNeverReturned) {
    TestServer server({"pulse,send:29:text=after,expect:3,close"});
    Connect(server);
    std::unique_ptr<DSMsg> msg = Receive();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->Type(), 29);
    EXPECT_EQ(static_cast<StringMsg*>(msg.get())->m_strText, u"after");
    EXPECT_NE(conn_.m_dwLastPulseTick, 0u);
    EXPECT_TRUE(Logged("DEBUG: A pulse message received"));

    ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 3).empty(); }));
    Events all = server.Read();
    Event echo = FramesOf(all, 3)[0];
    EXPECT_EQ(echo.Int("seq"), FramesOf(all, 3, "sent")[0].Int("seq"));
    EXPECT_EQ(echo.Int("flags") & 3, 1);
}

TEST_F(CommMgrTest, TwoFramesInOneReadAreReturnedOneByOne) {
    TestServer server({"two:29/text=one:29/text=two,hold"});
    Connect(server);
    std::unique_ptr<DSMsg> first = Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<StringMsg*>(first.get())->m_strText, u"one");
    // The second frame came with the first and waits in the buffer.
    EXPECT_TRUE(IsFrameComplete(conn_.m_recv));
    std::unique_ptr<DSMsg> second = Receive(0);
    ASSERT_TRUE(second);
    EXPECT_EQ(static_cast<StringMsg*>(second.get())->m_strText, u"two");
}

TEST_F(CommMgrTest, ATypeWithoutClassIsAnsweredWithError12) {
    for (int type : {32, 50}) {
        SCOPED_TRACE(type);
        platform_testing::log_capture::Clear();
        TestServer server({"unknown:" + std::to_string(type) + ",expect:1,close"});
        Connect(server);
        EXPECT_FALSE(Receive());
        EXPECT_TRUE(Logged("ERROR: CommMgr: invalid message type " + std::to_string(type)));
        EXPECT_EQ(conn_.m_bConnected, 1);
        ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 1).empty(); }));
        Events all = server.Read();
        Event reply = FramesOf(all, 1)[0];
        EXPECT_EQ(reply.Int("error"), 12);
        EXPECT_EQ(reply.Int("f.answered"), type);
        EXPECT_EQ(reply.Int("f.status"), 5);
        EXPECT_EQ(reply.Int("flags") & 3, 1);
        EXPECT_EQ(reply.Int("seq"), FramesOf(all, type, "sent")[0].Int("seq"));
        EXPECT_EQ(reply.Int("word16"), 0);
        conn_.m_transport.Close();
    }
}

TEST_F(CommMgrTest, ServerReceiptsAreDroppedOtherRepliesReturned) {
    // A receipt of our message 29, then a reply with another status.
    TestServer server({"expect:29,receipt,send:1:text=x:status=0:answered=29,hold"});
    Connect(server);
    StringMsg mine;
    mine.m_strText = u"hello";
    ASSERT_EQ(conn_.SendMsg(mine), 0);
    EXPECT_FALSE(Receive());
    std::unique_ptr<DSMsg> reply = Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->Type(), 1);
    EXPECT_EQ(static_cast<ReplyMsg*>(reply.get())->m_nAnsweredType, 29);
}

struct Sink : PCMessageSink {
    void Deliver(const BYTE* frame, int length) override { got.assign(frame, frame + length); }
    void OnDetach() override { ++detached; }
    void Release() override { ++released; }
    std::vector<BYTE> got;
    int detached = 0, released = 0;
};

TEST_F(CommMgrTest, PCFramesGoToTheSinkOrAreLoggedAndNeverParsed) {
    const std::string pc = "0000000ad6010203040";
    for (bool withSink : {false, true}) {
        SCOPED_TRACE(withSink);
        platform_testing::log_capture::Clear();
        TestServer server({"raw:" + pc + "5,send:29:text=next,hold"});
        Connect(server);
        Sink sink;
        if (withSink) conn_.AttachSink(&sink);
        std::unique_ptr<DSMsg> msg = Receive();
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->Type(), 29);
        EXPECT_EQ(Logged("ERROR: CommMgr: Unexpected PC message 10 bytes"), !withSink);
        if (withSink) {
            EXPECT_EQ(sink.got.size(), 10u);
            conn_.DetachSink();
            EXPECT_EQ(sink.detached, 1);
            EXPECT_EQ(sink.released, 1);
        }
        conn_.m_transport.Close();
    }
}

TEST_F(CommMgrTest, FramesThatCanNeverBeValidCloseTheConnection) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"too short", "0000000ad5030000000100000000"},
                          Case{"zero length", "00000000d5"}, Case{"too long", "7fffffffd5"}}) {
        SCOPED_TRACE(c.name);
        platform_testing::log_capture::Clear();
        TestServer server({"raw:" + c.bytes + ",hold"});
        Connect(server);
        EXPECT_FALSE(Receive());
        EXPECT_EQ(conn_.m_bConnected, 0);
        EXPECT_EQ(conn_.m_transport.m_socket, INVALID_SOCKET);
        EXPECT_EQ(conn_.m_recv.Length(), 0);
        ASSERT_TRUE(
            server.WaitFor([](const Events& e) { return !FramesOf(e, -1, "closed").empty(); }));
    }
}

TEST_F(CommMgrTest, ReceiveFailuresClearTheConnectedFlag) {
    struct Case {
        const char* name;
        const char* script;
        int seconds;
        const char* line;
    };
    for (Case c :
         {Case{"closed by the server", "close", 30,
               "ERROR: CommMgr: Error 0x800704ca receiving message"},
          Case{"time-out", "hold", 1, "ERROR: CommMgr: Error 0x800705b4 receiving message"}}) {
        SCOPED_TRACE(c.name);
        platform_testing::log_capture::Clear();
        TestServer server({c.script});
        Connect(server);
        // After a first pulse the time-out is the one asked for.
        conn_.m_dwLastPulseTick = 1;
        EXPECT_FALSE(Receive(c.seconds));
        EXPECT_EQ(conn_.m_bConnected, 0);
        EXPECT_TRUE(Logged(c.line));
        conn_.m_transport.Close();
    }
}

TEST_F(CommMgrTest, OnlyASentMessage22UpdatesTheSnapshotCache) {
    std::filesystem::path cache = device_.Fs() / "Temp" / "snapshot.bin";
    DeviceInfoMsg lost;
    lost.m_snapshot.m_strID = u"DEV-1";
    EXPECT_EQ(conn_.SendMsg(lost), 1);
    EXPECT_EQ(conn_.m_bConnected, 0);
    EXPECT_FALSE(std::filesystem::exists(cache));

    TestServer server({"expect:22,close"});
    Connect(server);
    DeviceInfoMsg sent;
    sent.m_snapshot.m_strID = u"DEV-1";
    ASSERT_EQ(conn_.SendMsg(sent), 0);
    EXPECT_TRUE(std::filesystem::exists(cache));
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 22).empty(); }));
    EXPECT_EQ(FramesOf(server.Read(), 22)[0].Get("s.ID"), "DEV-1");
}

} // namespace
