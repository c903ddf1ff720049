#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Thread : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_{"1000"};
};

struct Gate {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(go); }
};

DWORD WaitThenReturn42(LPVOID arg) {
    WaitForSingleObject(static_cast<Gate*>(arg)->go, INFINITE);
    return 42;
}

TEST_F(Thread, ExitCodeIsStillActiveUntilItReturns) {
    Gate gate;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitThenReturn42, &gate, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
}

DWORD ReportIdAndExit(LPVOID arg) {
    *static_cast<DWORD*>(arg) = GetCurrentThreadId();
    ExitThread(7);
}

TEST_F(Thread, ExitThreadEndsItWithTheCode) {
    DWORD seen = 0, id = 0;
    HANDLE t = CreateThread(nullptr, 0, ReportIdAndExit, &seen, 0, &id);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seen, id);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(t);
}

struct Reported {
    Gate* gate = nullptr; // waited for before it reports, when set
    DWORD id = 0;
};

DWORD ReportId(LPVOID arg) {
    auto* r = static_cast<Reported*>(arg);
    if (r->gate) WaitForSingleObject(r->gate->go, INFINITE);
    r->id = GetCurrentThreadId();
    return 0;
}

// The id CreateThread gives is the one the thread sees, whether the thread
// still runs when CreateThread returns or has ended already.
TEST_F(Thread, TheIdGivenIsTheThreadsOwn) {
    Gate gate;
    Reported reports[16];
    DWORD ids[16] = {};
    HANDLE threads[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (i % 2) reports[i].gate = &gate;
        threads[i] = CreateThread(nullptr, 0, ReportId, &reports[i], 0, &ids[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    SetEvent(gate.go);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(WaitForSingleObject(threads[i], INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(ids[i], reports[i].id) << i;
        CloseHandle(threads[i]);
    }
}

// A thread's handle is signalled before its thread_local objects go: the
// wait for ended threads to leave lasts until they have.
TEST_F(Thread, ClosingTheHandleDoesNotEndTheThread) {
    struct Gates {
        Gate go, ran;
    } gates;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            auto* g = static_cast<Gates*>(arg);
            WaitForSingleObject(g->go.go, INFINITE);
            SetEvent(g->ran.go);
            return 0;
        },
        &gates, 0, nullptr);
    CloseHandle(t);
    SetEvent(gates.go.go);
    EXPECT_EQ(WaitForSingleObject(gates.ran.go, INFINITE), WAIT_OBJECT_0);
}

// A thread_local of the thread with a destructor that takes its time: the
// handle must not be signalled before it has run.
struct SlowToEnd {
    std::atomic<bool>* ended = nullptr;
    ~SlowToEnd() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended) *ended = true;
    }
};

struct Ending {
    std::atomic<bool> ended{false};
    Gate started;
    int how = 0; // 0 returns, 1 ExitThread, 2 blocks until terminated
};

DWORD HoldAThreadLocalAndEnd(LPVOID arg) {
    auto* e = static_cast<Ending*>(arg);
    thread_local SlowToEnd local;
    local.ended = &e->ended;
    SetEvent(e->started.go);
    if (e->how == 1) ExitThread(3);
    if (e->how == 2) Sleep(INFINITE);
    return 3;
}

TEST_F(Thread, TheHandleIsSignalledOnceTheThreadsLocalsAreGone) {
    for (int how : {0, 1, 2}) {
        SCOPED_TRACE(how);
        Ending e;
        e.how = how;
        HANDLE t = CreateThread(nullptr, 0, HoldAThreadLocalAndEnd, &e, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(e.started.go, INFINITE), WAIT_OBJECT_0);
        if (how == 2) {
            EXPECT_TRUE(TerminateThread(t, 3));
        }
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(e.ended);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 3u);
        CloseHandle(t);
    }
}

// A thread blocked in Sleep, holding a critical section through a guard and a
// named mutex.
struct Victim {
    CRITICAL_SECTION cs{};
    CRITICAL_SECTION byHand{};
    HANDLE mutex = nullptr;
    HANDLE holding = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> guardReleased{false};
    std::atomic<bool> pastSleep{false};
};

struct Guard {
    Victim* v;
    explicit Guard(Victim* victim) : v(victim) { EnterCriticalSection(&v->cs); }
    ~Guard() {
        LeaveCriticalSection(&v->cs);
        v->guardReleased = true;
    }
};

DWORD HoldAndSleep(LPVOID arg) {
    auto* v = static_cast<Victim*>(arg);
    Guard guard(v);
    EnterCriticalSection(&v->byHand); // never left by the thread itself
    WaitForSingleObject(v->mutex, INFINITE);
    SetEvent(v->holding);
    Sleep(INFINITE);
    v->pastSleep = true;
    return 0;
}

TEST_F(Thread, TerminateUnwindsAThreadBlockedInSleep) {
    Victim v;
    InitializeCriticalSection(&v.cs);
    InitializeCriticalSection(&v.byHand);
    v.mutex = CreateMutex(nullptr, FALSE, u"FW.SCRIPT.LOCK");
    HANDLE t = CreateThread(nullptr, 0, HoldAndSleep, &v, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(v.holding, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(t, static_cast<DWORD>(-1)));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_TRUE(v.guardReleased);
    EXPECT_FALSE(v.pastSleep);
    EXPECT_TRUE(TryEnterCriticalSection(&v.cs)); // no lock stays held
    LeaveCriticalSection(&v.cs);
    EXPECT_TRUE(TryEnterCriticalSection(&v.byHand));
    LeaveCriticalSection(&v.byHand);
    EXPECT_EQ(WaitForSingleObject(v.mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(v.mutex);
    EXPECT_EQ(ce::JournalRead(), "");
    CloseHandle(t);
    CloseHandle(v.mutex);
    DeleteCriticalSection(&v.cs);
    DeleteCriticalSection(&v.byHand);
}

TEST_F(Thread, TerminateUnwindsAThreadThatPollsTheAbortHook) {
    // as the stand-in's other blocking calls (stream reads, message boxes) do
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            for (;;) {
                ce::CheckThreadAbort();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        nullptr, 0, nullptr);
    EXPECT_TRUE(TerminateThread(t, 3));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(ce::JournalRead(), ""); // it stopped within the grace
    CloseHandle(t);
}

TEST_F(Thread, TerminateLeavesAThreadThatNeverBlocksDetached) {
    static std::atomic<bool> spin;
    static Gate* unwound;
    Gate gate;
    unwound = &gate;
    spin = true;
    struct Flag {
        ~Flag() { SetEvent(unwound->go); }
    };
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Flag flag;
            while (spin) {
            }
            Sleep(1); // blocks at last: unwinds now
            return 5;
        },
        nullptr, 0, nullptr);
    EXPECT_TRUE(TerminateThread(t, 9));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); // reported as ended
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_NE(ce::JournalRead().find("still running, left detached"), std::string::npos);
    spin = false;
    // its next blocking call unwinds it: the gate outlives the thread's use of it
    EXPECT_EQ(WaitForSingleObject(gate.go, 100000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(t);
}

} // namespace
