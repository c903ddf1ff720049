#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs `body` on a thread of its own and waits for it.
template <class F> void OnOtherThread(F body) {
    std::thread(body).join();
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    LeaveCriticalSection(&cs);
    OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    LeaveCriticalSection(&cs);
    OnOtherThread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    });
    DeleteCriticalSection(&cs);
}

CRITICAL_SECTION g_zeroFilled; // used before any initialiser, as static initialisers may

TEST(CriticalSection, ZeroFilledStaticWorks) {
    EnterCriticalSection(&g_zeroFilled);
    OnOtherThread([] { EXPECT_FALSE(TryEnterCriticalSection(&g_zeroFilled)); });
    LeaveCriticalSection(&g_zeroFilled);
}

class Mutex : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_{"1000"};
};

TEST_F(Mutex, SecondCreateOfANameReportsAlreadyExists) {
    HANDLE a = CreateMutex(nullptr, FALSE, u"Tagstage Mutex");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE b = CreateMutex(nullptr, FALSE, u"Tagstage Mutex");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE other = CreateMutex(nullptr, FALSE, u"tagstage mutex"); // names compare exactly
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(other);
    // gone with its last handle
    HANDLE c = CreateMutex(nullptr, FALSE, u"Tagstage Mutex");
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(c);
}

TEST_F(Mutex, OwnerTakesItAgainThroughAnotherHandle) {
    HANDLE first = CreateMutex(nullptr, FALSE, u"$zda.ini");
    HANDLE second = CreateMutex(nullptr, FALSE, u"$zda.ini");
    ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0); // does not block
    OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(second, 100), WAIT_TIMEOUT); });
    EXPECT_TRUE(ReleaseMutex(second));
    OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT); });
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    OnOtherThread([&] {
        EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(second));
    });
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(Mutex, InitialOwnerHoldsItAndOthersTimeOut) {
    HANDLE m = CreateMutex(nullptr, TRUE, u"FW.SCRIPT.LOCK");
    std::atomic<DWORD> tick0{0}, tick1{0};
    OnOtherThread([&] {
        tick0 = GetTickCount();
        EXPECT_EQ(WaitForSingleObject(m, 300000), WAIT_TIMEOUT);
        tick1 = GetTickCount();
    });
    EXPECT_GE(tick1 - tick0, 300000u); // the whole time-out passed on the device clock
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(Mutex, ThreadThatEndsHoldingItAbandonsIt) {
    for (const char16_t* name : {u"", u"BEXA.FW.SYNC.INSTALL"}) {
        HANDLE m = CreateMutex(nullptr, FALSE, name);
        OnOtherThread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
        EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m));                        // ownership came with it
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // once only
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
}

TEST_F(Mutex, NamesAreOneSpaceForEveryKind) {
    HANDLE m = CreateMutex(nullptr, FALSE, u"FW.MSGLIST");
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, u"FW.MSGLIST"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"FW.MSGLIST"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE opened = OpenMutex(MUTEX_ALL_ACCESS, FALSE, u"FW.MSGLIST");
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, u"no such"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(m);
    CloseHandle(opened);
}

TEST_F(Mutex, DeviceRootsDoNotShareObjects) {
    HANDLE a = CreateMutex(nullptr, FALSE, u"x");
    {
        ce::testing::FreshDevice other;
        HANDLE b = CreateMutex(nullptr, FALSE, u"x");
        EXPECT_EQ(GetLastError(), 0u);
        CloseHandle(b);
    }
    HANDLE c = CreateMutex(nullptr, FALSE, u"x");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(a);
    CloseHandle(c);
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 2, 0), 12); // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 2, 12), 12);
    EXPECT_EQ(v, 2);
}

} // namespace
