// Runs that end early: a reset across a power cycle with resume, a script
// that outlives the player's limit, and a transaction whose thread was
// stopped while it waited.
#include "ce/testing/child_process.h"
#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "platform/reg.h"
#include "platform/testing/log_capture.h"
#include "script/interpreter/cmd_env.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/pd.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <fstream>

using ce::testing::FreshDevice;
using dm_testing::Ask;
using dm_testing::TestHost;

namespace {

const char16_t kScriptPath[] = u"\\Pkg\\main.cmd";

std::vector<std::string> Entries(MB& reply) {
    std::vector<std::string> out;
    reply.SetReadPos(0);
    std::u16string s;
    while (reply.Unread() > 0 && reply.PopString(s))
        out.push_back(ce::Utf16ToUtf8(s));
    return out;
}

// The child's job: runs the script file, resuming when asked ("resume"),
// and tells the parent its reply entries.
int RunScriptJob() {
    dm_testing::PlaceResourceLibraries();
    TestHost host(&dm_testing::RunEntryPoints());
    bool resume = ce::testing::ChildCommand().at(1) == "resume";
    MB reply;
    BOOL done = host.RunScript(kScriptPath, nullptr, resume, &reply);
    for (const std::string& e : Entries(reply))
        ce::testing::TellParent(e);
    ce::testing::TellParent(done ? "done" : "not done");
    return 0;
}
const bool g_runScriptJob = ce::testing::RegisterChildJob("run-script", RunScriptJob);

DWORD ContinueLine() {
    CScriptStateKey key;
    DWORD v = 0;
    if (key.Open(kScriptPath) != ERROR_SUCCESS) return 0;
    key.GetDWORD(u"ContinueLine", &v, 0);
    return v;
}

bool StateKeyExists() {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Script\\Pkg-main.cmd");
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(ScriptResume, AResetEndsTheRunAndTheResumedRunGoesOnAfterIt) {
    struct Case {
        const char* line;
        std::string journal;
    } cases[] = {
        {"reset", "KernelIoControl 0x0101003C: restart\n"},
        {"reset /h", "CleanBoot (COREDLL #615): ok\nKernelIoControl 0x0101003C: restart\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FreshDevice device("100");
        std::filesystem::create_directories(device.Fs() / "Pkg");
        std::ofstream(device.Fs() / "Pkg" / "main.cmd") << "set A=1\r\nset B=2\r\n"
                                                        << c.line << "\r\nset C=3\r\nset D=4\r\n";
        {
            ce::testing::ChildProcess first("run-script", {"fresh"});
            EXPECT_EQ(first.ReadLine(), "") << "the process ends before its run";
            EXPECT_EQ(first.Wait(), ce::kDeviceRestartExitCode);
        }
        EXPECT_EQ(ce::JournalRead(), c.journal);
        EXPECT_EQ(ContinueLine(), 3u);
        {
            ce::testing::ChildProcess second("run-script", {"resume"});
            EXPECT_EQ(second.ReadUntil("done"), (std::vector<std::string>{"C=3", "D=4"}));
            EXPECT_EQ(second.Wait(), 0);
        }
        EXPECT_FALSE(StateKeyExists()) << "the finished run leaves no state";
        {
            // Without saved state a run starts at the top and meets the reset
            // again.
            ce::testing::ChildProcess third("run-script", {"resume"});
            EXPECT_EQ(third.Wait(), ce::kDeviceRestartExitCode);
            EXPECT_EQ(ContinueLine(), 3u);
        }
    }
}

TEST(ScriptLimits, AScriptThatOutlivesTheLimitIsStoppedAndReportedNotCompleted) {
    FreshDevice device("1000");
    dm_testing::PlaceResourceLibraries();
    platform_testing::LogCapture log;
    g_CmdEnv.Clear();
    TestHost host(&dm_testing::RunEntryPoints());
    MB reply;
    EXPECT_FALSE(host.RunScript(nullptr, u"set A=1\nsleep 400\nset B=2", FALSE, &reply));
    EXPECT_EQ(reply.Length(), 0) << "nothing of the stopped run reaches the caller";
    EXPECT_EQ(log.Count("ERROR: Macro: script did not complete within 300000 ms"), 1);
    MB next;
    EXPECT_TRUE(host.RunScript(nullptr, u"set C=3", FALSE, &next));
    EXPECT_EQ(Entries(next), std::vector<std::string>{"C=3"});
    g_CmdEnv.Clear();
}

HANDLE g_release = nullptr;
HANDLE g_entered = nullptr;
int g_listings = 0;

// The first listing is answered only once the test lets it, as a failure;
// later ones at once with one record.
BOOL ListingHandler(CCommMsgBase& request) {
    PDRecord* r = g_PD.ThreadGetData();
    request.m_pBody->Empty();
    if (g_listings++ == 0) {
        WaitForSingleObject(g_release, INFINITE);
        return r && PP::SendReply(r->session, request, 50) == 0;
    }
    BYTE record[kDMFindRecordSize];
    DMFindRecord f;
    f.name = u"x.txt";
    EncodeFindRecord(f, record);
    request.m_pBody->Append(record, kDMFindRecordSize);
    return r && PP::SendReply(r->session, request, 0) == 0;
}

TEST(ScriptLimits, TheNextScriptGetsItsOwnAnswersAfterAStoppedOne) {
    FreshDevice device("1000");
    dm_testing::PlaceResourceLibraries();
    DMHandler old = SetDMHandler(92, ListingHandler);
    g_release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_listings = 0;
    {
        TestHost host(&dm_testing::RunEntryPoints());
        MB first;
        EXPECT_FALSE(host.RunScript(nullptr, u"if exist 1:\\a\\*.* echo stuck", FALSE, &first));
        SetEvent(g_release);
        MB second;
        EXPECT_TRUE(host.RunScript(nullptr, u"if exist 1:\\a\\*.txt echo found", FALSE, &second));
        EXPECT_EQ(Entries(second), std::vector<std::string>{"found"});
        EXPECT_EQ(g_listings, 2);
    }
    CloseHandle(g_release);
    SetDMHandler(92, old);
}

// Answers only once the test lets it, with status 77.
BOOL SlowHandler(CCommMsgBase& request) {
    SetEvent(g_entered);
    WaitForSingleObject(g_release, INFINITE);
    PDRecord* r = g_PD.ThreadGetData();
    request.m_pBody->Empty();
    return r && PP::SendReply(r->session, request, 77) == 0;
}

struct Waiter {
    CPCLocalSession* session;
    HANDLE sent;
};

DWORD WaitForSlowReply(LPVOID arg) {
    auto* w = static_cast<Waiter*>(arg);
    SetEvent(w->sent);
    MB payload, reply;
    w->session->Transact(183, payload, &reply);
    return 0;
}

TEST(ScriptLimits, TheReplyOfAStoppedTransactionIsNotTakenForTheNext) {
    FreshDevice device("100");
    DMHandler old = SetDMHandler(183, SlowHandler);
    g_release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        TestHost host(&dm_testing::RunEntryPoints());
        Waiter w{host.Session(), CreateEvent(nullptr, TRUE, FALSE, nullptr)};
        HANDLE t = CreateThread(nullptr, 0, WaitForSlowReply, &w, 0, nullptr);
        WaitForSingleObject(w.sent, INFINITE);
        // The request is out once the server holds it.
        WaitForSingleObject(g_entered, INFINITE);
        TerminateThread(t, 1);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        SetEvent(g_release);
        dm_testing::Answer a = Ask(host.Session(), 3);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.status, 0u) << "not the stopped request's 77";
        CloseHandle(w.sent);
    }
    CloseHandle(g_release);
    CloseHandle(g_entered);
    SetDMHandler(183, old);
}

} // namespace
