// Message 28: the server's command runs through the script host of the
// controller, and its output and result go back when the server asks.
#include "enrol/script_host.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;

namespace {

// The output lines of a data block the server recorded as hex.
std::vector<std::string> OutputLines(const std::string& hex) {
    MB block;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        block.Append(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
    std::vector<std::string> lines;
    std::u16string line;
    while (block.Unread() > 0 && block.PopString(line))
        lines.push_back(ce::Utf16ToUtf8(line));
    return lines;
}

class ServerCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        ASSERT_TRUE(CBexaConfig::WriteProfileString(u"Comm", u"Broadcast", u"0"));
        // The run's entry points: the script server serves the commands' DM
        // requests as in the program.
        InitEntryPoints(context_);
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
        g_pSessionState = &context_.state;
        g_pSyncController = controller_.get();
    }
    void TearDown() override {
        g_pSessionState = nullptr;
        g_pSyncController = nullptr;
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    bool ConnectTo(const TestServer& server) {
        std::string address = server.Address();
        std::u16string wide(address.begin(), address.end());
        CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", wide.c_str());
        BOOL had = FALSE;
        return controller_->ConnectServerList(0, &had, &context_.state);
    }
    int HandleNext() {
        std::unique_ptr<DSMsg> msg(controller_->Connection().ReceiveMsg(30));
        return msg ? controller_->ProcessMessage(*msg) : -100;
    }

    ce::testing::FreshDevice device_{"100"};
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(ServerCommandTest, TheOutputAndResultGoBackOnlyWhenOptionBitZeroAsks) {
    // First a command whose answer is wanted, then one answered at once.
    TestServer server({"send:28:command=echo%20hello%20there:flags=1,expect:28,"
                       "send:28:command=md%20%5Cmade%5Cdeep:flags=0,expect:1,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(HandleNext(), 0);
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 1).empty(); }))
        << server.Errors();
    Events all = server.Read();

    Events back = FramesOf(all, 28);
    ASSERT_EQ(back.size(), 1u) << server.Errors();
    const Event& answer = back[0];
    // Sent back as the answer to the server's message, with the script's
    // completion in the second word and its lines after the data block.
    EXPECT_EQ(answer.Int("flags") & 3, 1);
    EXPECT_EQ(answer.Int("seq"), FramesOf(all, 28, "sent")[0].Int("seq"));
    EXPECT_EQ(answer.Get("f.command"), "echo hello there");
    EXPECT_EQ(answer.Int("f.result"), 1);
    EXPECT_EQ(OutputLines(answer.Get("f.data")), std::vector<std::string>{"hello there"});

    // The second got a plain reply, and ran all the same through the DM
    // requests of the script server.
    Events replies = FramesOf(all, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Int("f.answered"), 28);
    EXPECT_EQ(replies[0].Int("seq"), FramesOf(all, 28, "sent")[1].Int("seq"));
    EXPECT_TRUE(std::filesystem::is_directory(device_.Fs() / "made" / "deep"));
}

} // namespace
