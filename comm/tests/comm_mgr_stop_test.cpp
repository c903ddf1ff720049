// A DS connection's reader thread stopped by TerminateThread while it blocks
// ends there; what the class library throws while a message is read is still
// logged and the message dropped.
#include "comm/comm_mgr.h"

#include "platform/testing/log_capture.h"
#include "comm/transport/socket.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

using dsserver_test::TestServer;

namespace {

// Milliseconds on the fixture's real clock; no wait of the test is longer.
constexpr DWORD kBoundMs = 30000;
constexpr DWORD kStopCode = 77;
constexpr DWORD kReturnedCode = 1;

enum class Reading { Blocks, ThrowsRange, ThrowsAlloc };

// A message whose reading blocks until the thread is stopped, or throws what
// the class library throws.
class ReadingMsg : public DSMsg {
  public:
    ReadingMsg(int type, Reading how, HANDLE reached, HANDLE release)
        : DSMsg(type), how_(how), reached_(reached), release_(release) {}
    bool Write(MB&, bool) override { return false; }
    bool Read(MB&, bool) override {
        if (how_ == Reading::ThrowsRange) throw std::out_of_range("CString index");
        if (how_ == Reading::ThrowsAlloc) throw std::bad_alloc();
        SetEvent(reached_);
        WaitForSingleObject(release_, kBoundMs);
        return false;
    }

  private:
    Reading how_;
    HANDLE reached_;
    HANDLE release_;
};

class ReadingConn : public CommMgr {
  public:
    DSMsg* CreateMessage(int type) override { return new ReadingMsg(type, how, reached, release); }
    Reading how = Reading::Blocks;
    HANDLE reached = nullptr;
    HANDLE release = nullptr;
};

bool Logged(const std::string& text) {
    auto lines = platform_testing::log_capture::Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class CommMgrStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitWinsock();
        platform_testing::log_capture::Clear();
        conn_.reached = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        conn_.release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        started_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        conn_.m_transport.Close();
        CloseHandle(conn_.reached);
        CloseHandle(conn_.release);
        CloseHandle(started_);
        g_pfnLogObserver = nullptr;
    }
    void Connect(TestServer& server) {
        ASSERT_TRUE(server.Started()) << server.Errors();
        conn_.ResetForConnect();
        std::string address = server.Address();
        std::u16string host(address.begin(), address.end());
        ASSERT_EQ(conn_.m_transport.Connect(host.c_str(), 5494, 10), S_OK);
        conn_.m_bConnected = 1;
    }

    static DWORD ReaderThread(LPVOID parameter) {
        auto* self = static_cast<CommMgrStopTest*>(parameter);
        SetEvent(self->started_);
        std::unique_ptr<DSMsg> msg(self->conn_.ReceiveMsg(int(kBoundMs / 1000)));
        self->returned_ = true;
        return kReturnedCode;
    }

    // Real clock: the waits are the server's and the reader's.
    ce::testing::FreshDevice device_{"1"};
    ReadingConn conn_;
    HANDLE started_ = nullptr;
    std::atomic<bool> returned_{false};
};

TEST_F(CommMgrStopTest, AReaderStoppedWhileItBlocksEndsThere) {
    struct Case {
        const char* name;
        const char* script; // the server's
        bool inTheMessage;  // blocked reading the message, else waiting for bytes
    };
    for (Case c : {Case{"waiting for bytes", "hold", false},
                   Case{"reading the message", "send:29:text=x,hold", true}}) {
        SCOPED_TRACE(c.name);
        platform_testing::log_capture::Clear();
        returned_ = false;
        ResetEvent(started_);
        ResetEvent(conn_.reached);
        ResetEvent(conn_.release);
        TestServer server({c.script});
        Connect(server);
        HANDLE thread = CreateThread(nullptr, 0, ReaderThread, this, 0, nullptr);
        ASSERT_TRUE(thread);
        HANDLE ready = c.inTheMessage ? conn_.reached : started_;
        EXPECT_EQ(WaitForSingleObject(ready, kBoundMs), WAIT_OBJECT_0);

        EXPECT_TRUE(TerminateThread(thread, kStopCode));
        bool ended = WaitForSingleObject(thread, kBoundMs) == WAIT_OBJECT_0;
        EXPECT_TRUE(ended);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, kStopCode);
        EXPECT_FALSE(returned_) << "the receive came back instead of unwinding";
        EXPECT_FALSE(Logged("Exception"));
        EXPECT_EQ(ce::JournalRead().find("left detached"), std::string::npos);
        if (!ended) {
            // Let a reader that went on come back before its fixture goes.
            SetEvent(conn_.release);
            conn_.m_transport.Close();
            WaitForSingleObject(thread, kBoundMs);
        }
        CloseHandle(thread);
        conn_.m_transport.Close();
    }
}

TEST_F(CommMgrStopTest, WhatTheClassLibraryThrowsDropsTheMessage) {
    for (Reading how : {Reading::ThrowsRange, Reading::ThrowsAlloc}) {
        SCOPED_TRACE(how == Reading::ThrowsRange ? "string range" : "out of memory");
        platform_testing::log_capture::Clear();
        conn_.how = how;
        TestServer server({"send:29:text=x,hold"});
        Connect(server);
        std::unique_ptr<DSMsg> msg(conn_.ReceiveMsg(int(kBoundMs / 1000)));
        EXPECT_FALSE(msg);
        EXPECT_TRUE(Logged("ERROR: MsgFromStream: Exception"));
        EXPECT_TRUE(Logged("ERROR: CommMgr: invalid message"));
        EXPECT_EQ(conn_.m_bConnected, 1);
        conn_.m_transport.Close();
    }
}

} // namespace
