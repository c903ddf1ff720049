// The test DS server against the device's codec through a real socket: what
// it sends decodes here, what the device sends it records decoded.
#include "comm/wire/ds_messages.h"
#include "comm/snapshot/device_info_msg.h"
#include "comm/snapshot/ds_factory.h"
#include "comm/transport/socket.h"

#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <memory>

using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class DSServerTest : public ::testing::Test {
  protected:
    void SetUp() override { InitWinsock(); }

    void Connect(TestServer& server) {
        ASSERT_TRUE(server.Started()) << server.Errors();
        ASSERT_EQ(socket_.Connect(Wide(server.Address()).c_str(), 5494, 10), S_OK);
    }
    void Send(DSMsg& msg) {
        MB out;
        ASSERT_TRUE(msg.Serialize(out));
        ASSERT_EQ(socket_.Send(out.Data(), out.Length(), 10), S_OK);
    }
    // The next frame from the server, decoded by the device's classes.
    std::unique_ptr<DSMsg> Receive() {
        while (!IsFrameComplete(buffer_))
            if (socket_.ReceiveAvailable(buffer_, 10) < 0) return nullptr;
        buffer_.SetReadPos(0);
        DSMsgHeader header;
        if (!DSMsgHeader::Parse(buffer_, header)) return nullptr;
        std::unique_ptr<DSMsg> msg;
        if (header.bType == 1)
            msg = std::make_unique<ReplyMsg>();
        else if (header.bType == 3)
            msg = std::make_unique<PulseMsg>();
        else
            msg.reset(CreateDSMessage(header.bType));
        if (!msg) msg = std::make_unique<StringMsg>(); // stands in to read the header
        buffer_.SetReadPos(0);
        bool ok = msg->Deserialize(buffer_);
        buffer_.RemoveFrontMessage();
        if (!ok && header.dwBodyLength != 0) return nullptr;
        msg->m_hdr = header;
        return msg;
    }

    // Real time: the waits here are on the server, not on the device clock.
    ce::testing::FreshDevice device_{"1"};
    CSocket socket_;
    MB buffer_;
};

TEST_F(DSServerTest, RecordsTheDeviceMessagesDecoded) {
    TestServer server({"expect:22,pulse,expect:3,close"});
    Connect(server);

    DeviceInfoMsg info;
    info.m_hdr.dwSeq = 7;
    info.m_snapshot.m_strID = u"DEV-\u00e91";
    info.m_snapshot.m_strName = u"Scanner; 7";
    Send(info);
    std::unique_ptr<DSMsg> pulse = Receive();
    ASSERT_TRUE(pulse);
    ASSERT_EQ(pulse->Type(), 3);
    pulse->m_hdr.dwFlags = (pulse->m_hdr.dwFlags & ~3u) | DS_FLAG_REPLY;
    Send(*pulse);

    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 3).size() == 1; }));
    Events all = server.Read();
    Events infos = FramesOf(all, 22);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Int("seq"), 7);
    EXPECT_EQ(infos[0].Get("s.ID"), "DEV-\xc3\xa9"
                                    "1");
    EXPECT_EQ(infos[0].Get("s.Name"), "Scanner; 7");
    EXPECT_EQ(infos[0].Get("s.SnapshotID"), "1");
    Events echo = FramesOf(all, 3);
    Events sent = FramesOf(all, 3, "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(echo[0].Int("seq"), sent[0].Int("seq"));
    EXPECT_EQ(echo[0].Int("flags") & 3, 1);
}

TEST_F(DSServerTest, ItsFramesDecodeOnTheDevice) {
    TestServer server({"pulse,two:3:50,send:21:code=106:detail=9,send:29:text=hi,expect:29,"
                       "receipt,unknown:32,close"});
    Connect(server);

    struct Want {
        int type;
    };
    for (Want w : {Want{3}, Want{3}, Want{50}, Want{21}, Want{29}}) {
        std::unique_ptr<DSMsg> msg = Receive();
        ASSERT_TRUE(msg) << w.type;
        EXPECT_EQ(msg->Type(), w.type);
        if (w.type == 21) {
            auto* result = static_cast<ResultMsg*>(msg.get());
            EXPECT_EQ(result->m_nCode, 106);
            EXPECT_EQ(result->m_nDetail, 9);
        }
        if (w.type == 29) {
            EXPECT_EQ(static_cast<StringMsg*>(msg.get())->m_strText, u"hi");
        }
    }
    StringMsg mine;
    mine.m_hdr.dwSeq = 31;
    mine.m_strText = u"back";
    Send(mine);
    std::unique_ptr<DSMsg> receipt = Receive();
    ASSERT_TRUE(receipt);
    ASSERT_EQ(receipt->Type(), 1);
    auto* reply = static_cast<ReplyMsg*>(receipt.get());
    EXPECT_EQ(reply->m_bStatus, 5);
    EXPECT_EQ(reply->m_nAnsweredType, 29);
    EXPECT_EQ(reply->m_hdr.dwSeq, 31u);
    EXPECT_EQ(reply->m_hdr.dwFlags & 1, 1u);
    std::unique_ptr<DSMsg> last = Receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Type(), 32);
    // The server closed after its last step.
    EXPECT_LT(socket_.ReceiveAvailable(buffer_, 10), 0);
    Events sent = FramesOf(server.Read(), -1, "sent");
    EXPECT_EQ(sent.size(), 7u);
}

TEST_F(DSServerTest, AFailedExpectationIsRecordedAndEndsTheConnection) {
    TestServer server({"expect:22:0.5,pulse"});
    Connect(server);
    EXPECT_LT(socket_.ReceiveAvailable(buffer_, 10), 0);
    Events all = server.Read();
    ASSERT_EQ(FramesOf(all, -1, "script-failed").size(), 1u);
    EXPECT_TRUE(FramesOf(all, -1, "sent").empty());
}

} // namespace
