// The asynchronous worker of a remote session: a script server whose
// CDOSMgr is switched to the remote sessions' asynchronous mode, driven
// through its loop on the stream pair. A gate in front of the listing
// operation holds the first job until the test has arranged what follows, so
// nothing depends on timing.
#include "ce/testing/clock_scale.h"
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/testing/async_mode.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

using ce::testing::FreshDevice;
using dm_testing::PutHost;
using dm_testing::RecordNames;
using dm_testing::Request;
using dm_testing::TestHost;
using platform_testing::LogCapture;

namespace {

// Holds the first listing until the job is cancelled (or, with a release
// event, until the test releases it), then runs the real listing.
struct Gate {
    HANDLE started = nullptr;
    HANDLE release = nullptr; // null: wait for the job's cancel event
    std::atomic<int> calls{0};
    std::atomic<bool> sawCancel{false};
    DMJobOperation listing = nullptr;
};
Gate* g_gate = nullptr;

void GatedListing(DMJob& job) {
    if (g_gate->calls++ == 0) {
        SetEvent(g_gate->started);
        WaitForSingleObject(g_gate->release ? g_gate->release : job.cancel, INFINITE);
        g_gate->sawCancel = job.cancel && WaitForSingleObject(job.cancel, 0) == WAIT_OBJECT_0;
    }
    g_gate->listing(job);
}

struct Reply {
    LONG code = -1;
    bool hasStatus = false;
    DWORD status = 0;
    std::string payload;
};

class AsyncWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        gate_.started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        gate_.listing = SetDMJob(93, GatedListing);
        g_gate = &gate_;
        host_ = std::make_unique<TestHost>(&dm_testing::RunEntryPoints());
        ASSERT_TRUE(dm_testing::UseWorker(host_->Session()));
    }
    void TearDown() override {
        host_.reset();
        SetDMJob(93, gate_.listing);
        g_gate = nullptr;
        CloseHandle(gate_.started);
        if (gate_.release) CloseHandle(gate_.release);
    }

    void Send(int code, const MB& payload = MB(), DWORD flags = 0) {
        PCCommand c;
        c.m_nCommand = code;
        c.m_dwFlags = flags;
        c.m_body.AppendMB(payload);
        ASSERT_EQ(host_->Session()->SendMessage(c), 0);
    }
    Reply Next() {
        PCCommand m;
        Reply r;
        EXPECT_EQ(host_->Session()->WaitMessage(m), 0);
        r.code = m.m_nCommand;
        r.hasStatus = (m.m_dwFlags & kDMFlagStatus) != 0;
        r.status = r.hasStatus ? m.m_dwFieldA : 0;
        r.payload.assign(reinterpret_cast<const char*>(m.m_body.Data()), size_t(m.m_body.Length()));
        return r;
    }
    // A no-operation and its reply: every message the server sent before it
    // has been read when it comes first.
    void ExpectNoOperationNext() {
        Send(3);
        Reply r = Next();
        EXPECT_EQ(r.code, 3) << "a reply the test did not expect came first";
    }
    void WaitStarted() { ASSERT_EQ(WaitForSingleObject(gate_.started, 10000), WAIT_OBJECT_0); }

    static Request Listing(const char16_t* folder, BYTE recurse) {
        Request r;
        r.S(folder).S(u"*.*").B(recurse);
        return r;
    }
    // Folders of files, deep enough that a walk has many folders to go.
    static std::vector<std::u16string> MakeTree(const std::string& root, int folders, int files) {
        std::vector<std::u16string> names;
        for (int d = 0; d < folders; d++)
            for (int f = 0; f < files; f++) {
                std::string name = "f" + std::to_string(d) + "_" + std::to_string(f) + ".txt";
                PutHost(root + "\\d" + std::to_string(d) + "\\" + name, "x");
                names.push_back(ce::Utf8ToUtf16(name));
            }
        for (int d = 0; d < folders; d++)
            names.push_back(ce::Utf8ToUtf16("d" + std::to_string(d)));
        std::sort(names.begin(), names.end());
        return names;
    }
    // A box of no count-down whose answer comes only after days.
    static Request NeverAnsweredBox() {
        ce::ProfileSet("MessageBox", "never answered", "IDOK after 1000000");
        Request r;
        r.S(u"never answered").U(0xFFFFFFFF).B(1).B(1);
        return r;
    }
    static std::vector<std::u16string> Sorted(std::vector<std::u16string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    FreshDevice device_{"100"};
    Gate gate_;
    std::unique_ptr<TestHost> host_;
};

TEST_F(AsyncWorker, SecondRequestCancelsTheRunningListingWhichSendsNothing) {
    MakeTree("\\big", 40, 10);
    std::vector<std::u16string> small = MakeTree("\\small", 1, 3);
    LogCapture log;

    Send(93, Listing(u"\\big", 1), kDMFlagReplyWanted);
    WaitStarted();
    Send(93, Listing(u"\\small", 1), kDMFlagReplyWanted);

    Reply second = Next();
    EXPECT_EQ(second.code, 93);
    EXPECT_TRUE(second.hasStatus);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(Sorted(RecordNames(second.payload)), small);
    EXPECT_TRUE(gate_.sawCancel);
    ExpectNoOperationNext();
    // The cancelled walk ended by itself: no termination was needed.
    EXPECT_FALSE(log.Has("Thread: Timed out joining thread"));
}

// The end of the session cancels the job: one that stops at its cancel event
// ends within the join, one stuck in a message box is terminated after it.
// Either sends nothing, and the next session finds the cancel event clear (a
// .reg export, which stops at a set one, succeeds).
TEST_F(AsyncWorker, SessionEndCancelsTheRunningJob) {
    ce::testing::SetClockScale("50");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\AsyncTest", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueEx(key, u"One", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    MakeTree("\\big", 5, 5);

    struct Case {
        const char* name;
        int code;
        Request payload;
        bool killed;
    } cases[] = {
        {"listing", 93, Listing(u"\\big", 1), false},
        {"message box", 129, NeverAnsweredBox(), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Send(c.code, c.payload, kDMFlagReplyWanted);
        if (c.code == 93) WaitStarted();
        Send(0);
        // The loop serves again once it has joined the job.
        ExpectNoOperationNext();
        EXPECT_EQ(log.Has("Thread: Kill thread"), c.killed);
        EXPECT_EQ(log.Has("Thread: Timed out joining thread"), c.killed);

        Send(84, Request()
                     .S(u"HKEY_LOCAL_MACHINE\\Software\\AsyncTest")
                     .S(u"\\out.reg")
                     .B(0)
                     .B(0)
                     .S(u"")
                     .mb());
        Reply exported = Next();
        EXPECT_EQ(exported.code, 84);
        EXPECT_EQ(exported.status, 0u);
        EXPECT_NE(dm_testing::GetHost("\\out.reg").find("\"One\"=dword:00000001"),
                  std::string::npos);
        // The restarted loop serves as the script server: back to the worker.
        EXPECT_TRUE(dm_testing::UseWorker(host_->Session()));
    }
    ce::testing::SetClockScale("1");
}

TEST_F(AsyncWorker, ShowTextIsNeverAnswered) {
    for (DWORD flags : {0u, kDMFlagReplyWanted}) {
        Send(130, Request().S(u"line\\r\\nnext \\\"quoted\\\"").B(1).mb(), flags);
        ExpectNoOperationNext();
    }
}

// Replies of the worker and of the server thread go out through the same
// session at the same time; each arrives whole, in whatever order.
TEST_F(AsyncWorker, SynchronousRepliesWhileAJobRunsStayIntact) {
    gate_.release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::u16string> big = MakeTree("\\big", 20, 15);
    std::vector<std::u16string> small = MakeTree("\\small", 1, 4);
    Request smallListing;
    smallListing.S(u"\\small\\d0\\*.*").B(0);
    std::vector<std::u16string> smallFiles;
    for (const auto& name : small)
        if (name[0] == u'f') smallFiles.push_back(name);

    Send(93, Listing(u"\\big", 1), kDMFlagReplyWanted);
    WaitStarted();
    SetEvent(gate_.release);
    constexpr int kSync = 30;
    for (int i = 0; i < kSync; i++)
        Send(92, smallListing, kDMFlagReplyWanted);

    std::map<LONG, int> seen;
    for (int i = 0; i < kSync + 1; i++) {
        Reply r = Next();
        seen[r.code]++;
        EXPECT_EQ(r.status, 0u);
        if (r.code == 93)
            EXPECT_EQ(Sorted(RecordNames(r.payload)), big);
        else
            EXPECT_EQ(Sorted(RecordNames(r.payload)), smallFiles);
    }
    EXPECT_EQ(seen[93], 1);
    EXPECT_EQ(seen[92], kSync);
    ExpectNoOperationNext();
}

} // namespace
