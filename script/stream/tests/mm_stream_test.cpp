// The stream pair between two threads, and the Thread wrapper's join.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/stream/mm_stream.h"
#include "script/stream/thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

using ce::testing::FreshDevice;

namespace {

// True while the thread sleeps in a futex wait, as a thread waiting for a
// kernel object of the stand-in does.
bool SleepsInAWait(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (f >> number) && number == SYS_futex;
}

TEST(MMStream, ReadsExactlyWhatIsAskedAndWaitsForTheRest) {
    FreshDevice device;
    CMMStream client(0), server(1);
    char buf[8] = {};
    ULONG got = 99;
    EXPECT_EQ(server.Read(buf, 0, &got), S_OK) << "0 bytes at once, nothing buffered";
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(server.Read(nullptr, 4, &got), E_FAIL);

    ULONG put = 0;
    ASSERT_EQ(client.Write("abc", 3, &put), S_OK);
    EXPECT_EQ(put, 3u);
    // The reader needs 5 bytes: it waits until the second write completes
    // them, then leaves the rest buffered. The second write comes only once
    // the reader sleeps in its wait.
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> readerDone{false};
    HRESULT read = E_FAIL;
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        read = server.Read(buf, 5, &got);
        readerDone = true;
    });
    while (readerTid == 0)
        std::this_thread::yield();
    while (!readerDone && !SleepsInAWait(readerTid))
        std::this_thread::yield();
    EXPECT_FALSE(readerDone) << "three of five bytes end the read";
    EXPECT_EQ(CMMStream::Buffered(1), 3);
    ASSERT_EQ(client.Write("defgh", 5, &put), S_OK);
    reader.join();
    EXPECT_EQ(read, S_OK);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(CMMStream::Buffered(1), 3);
    EXPECT_EQ(server.Read(buf, 3, nullptr), S_OK);
    EXPECT_EQ(std::string(buf, 3), "fgh");

    // The other direction is its own buffer.
    ASSERT_EQ(server.Write("xy", 2, &put), S_OK);
    EXPECT_EQ(CMMStream::Buffered(1), 0);
    EXPECT_EQ(client.Read(buf, 2, &got), S_OK);
    EXPECT_EQ(std::string(buf, 2), "xy");
}

TEST(MMStream, SignalFailsTheWaitingReadOfThatEndOnly) {
    FreshDevice device;
    CMMStream client(0), server(1);
    HRESULT result = S_OK;
    std::thread reader([&] {
        char b[4];
        result = server.Read(b, 4, nullptr);
    });
    EXPECT_EQ(server.Signal(), 1);
    reader.join();
    EXPECT_EQ(result, E_FAIL);
    // The client end still works both ways.
    ULONG n = 0;
    ASSERT_EQ(server.Write("ok", 2, &n), S_OK);
    char b[2];
    EXPECT_EQ(client.Read(b, 2, &n), S_OK);
    EXPECT_EQ(std::string(b, 2), "ok");
}

TEST(MMStream, TheLastEndClosesTheEventsAndEmptiesBothBuffers) {
    FreshDevice device;
    EXPECT_EQ(CMMStream::InstanceCount(), 0);
    {
        CMMStream client(0);
        {
            CMMStream server(1);
            EXPECT_EQ(CMMStream::InstanceCount(), 2);
            ULONG n = 0;
            client.Write("left", 4, &n);
            server.Write("over", 4, &n);
        }
        EXPECT_EQ(CMMStream::InstanceCount(), 1);
        EXPECT_EQ(CMMStream::Buffered(1), 4) << "one end gone keeps the pair";
        char b[4];
        EXPECT_EQ(client.Read(b, 4, nullptr), S_OK);
        ULONG n = 0;
        client.Write("again", 5, &n);
    }
    EXPECT_EQ(CMMStream::InstanceCount(), 0);
    EXPECT_EQ(CMMStream::Buffered(0), 0);
    EXPECT_EQ(CMMStream::Buffered(1), 0);
    // A new pair starts with fresh events: no stale signal or data.
    CMMStream client(0), server(1);
    ULONG n = 0;
    client.Write("z", 1, &n);
    char b;
    EXPECT_EQ(server.Read(&b, 1, nullptr), S_OK);
    EXPECT_EQ(b, 'z');
}

DWORD BlockForever(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

struct SelfJoin {
    Thread thread;
    HANDLE go = nullptr;
    HANDLE done = nullptr;
    bool joined = false;
};

DWORD JoinSelf(LPVOID arg) {
    auto* s = static_cast<SelfJoin*>(arg);
    // Waits for the start to have stored handle and id.
    WaitForSingleObject(s->go, INFINITE);
    s->joined = s->thread.Join(INFINITE, false);
    SetEvent(s->done);
    return 0;
}

TEST(ThreadWrapper, JoinTimesOutKillsAndClosesFromItself) {
    FreshDevice device;
    platform_testing::LogCapture log;
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Thread t;
    ASSERT_TRUE(t.Start(BlockForever, never));
    EXPECT_FALSE(t.Start(BlockForever, never)) << "a running thread is not replaced";
    DWORD id = t.Id();
    EXPECT_FALSE(t.Join(0, false));
    EXPECT_EQ(log.Count("Timed out joining"), 0) << "a zero time-out is a poll";
    EXPECT_FALSE(t.Join(50, true));
    char line[80];
    std::snprintf(line, sizeof line, "ERROR: Thread: Timed out joining thread 0x%08x", id);
    EXPECT_TRUE(platform_testing::Logged(line)) << platform_testing::AllLogged();
    std::snprintf(line, sizeof line, "ERROR: Thread: Kill thread 0x%08x: 1 - ", id);
    EXPECT_TRUE(log.Has(line)) << platform_testing::AllLogged();
    EXPECT_TRUE(t.Join(INFINITE, false)) << "the killed thread has ended";
    EXPECT_EQ(t.Handle(), nullptr);
    EXPECT_TRUE(t.Join(0, false)) << "no handle";

    // From the thread itself: closed without waiting for itself.
    SelfJoin self;
    self.done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    self.go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(self.thread.Start(JoinSelf, &self));
    SetEvent(self.go);
    EXPECT_EQ(WaitForSingleObject(self.done, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(self.joined);
    EXPECT_EQ(self.thread.Handle(), nullptr);
    CloseHandle(self.done);
    CloseHandle(self.go);
    CloseHandle(never);
}

} // namespace
