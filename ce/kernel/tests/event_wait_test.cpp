#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/thread_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// True once `done` holds; false after minutes (a bound against a hang).
template <typename F> bool Eventually(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done())
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::yield();
    return true;
}

class EventWait : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_{"1000"};
};

TEST_F(EventWait, AutoResetWakesOneWaiterAndClears) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<pid_t> ids[2] = {0, 0};
    std::atomic<bool> woken[2] = {false, false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            ids[i] = ce::testing::CurrentThreadId();
            if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) woken[i] = true;
        });
    for (auto& id : ids)
        while (id == 0)
            std::this_thread::yield();
    // The event is set while both wait.
    EXPECT_TRUE(ce::testing::WaitUntilAsleep({ids[0], ids[1]}));
    SetEvent(e);
    EXPECT_TRUE(Eventually([&] { return woken[0] || woken[1]; })) << "the set woke no waiter";
    int other = woken[0] ? 1 : 0;
    // The other one was woken as well, looked, and waits again.
    EXPECT_TRUE(ce::testing::WaitUntilAsleep({ids[other]}));
    EXPECT_FALSE(woken[other]);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    while (!woken[other]) { // the next set releases it
        SetEvent(e);
        std::this_thread::yield();
    }
    for (auto& t : waiters)
        t.join();
    CloseHandle(e);
}

TEST_F(EventWait, ManualResetStaysSetUntilReset) {
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, u"FW.EVENT.RC");
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    HANDLE again = CreateEvent(nullptr, TRUE, FALSE, u"FW.EVENT.RC"); // opens, state kept
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    ResetEvent(again);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
    CloseHandle(again);
}

TEST_F(EventWait, PulseReleasesCurrentWaitersAndLeavesItClear) {
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    PulseEvent(e); // nobody waits: no effect
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    while (result == WAIT_FAILED) { // until the waiter was there for a pulse
        PulseEvent(e);
        Sleep(100);
    }
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST_F(EventWait, MultipleGivesTheLowestSignalledIndex) {
    HANDLE data = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE stop = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {data, stop};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    // the later one was not taken
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(data);
    CloseHandle(stop);
}

TEST_F(EventWait, SetFromAnotherThreadWakesAMultipleWait) {
    HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    pid_t waiter = ce::testing::CurrentThreadId();
    std::thread setter([&] {
        ce::testing::WaitUntilAsleep({waiter});
        SetEvent(b);
    });
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(EventWait, BadArgumentsFail) {
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE withBad[] = {e, reinterpret_cast<HANDLE>(0x7777)};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForMultipleObjects(0, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x7777)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED); // closed
}

TEST_F(EventWait, NamedEventGoesWithItsLastHandle) {
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, u"FW.Conn.Event");
    CloseHandle(e);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"FW.Conn.Event"), nullptr);
    HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, u"FW.Conn.Event");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT); // an old run's state is gone
    CloseHandle(fresh);
}

} // namespace
