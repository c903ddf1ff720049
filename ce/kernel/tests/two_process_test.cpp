// Named objects between two real processes of one device root.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using ce::testing::ChildProcess;

class TwoProcesses : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_{"1000"};
};

// The child's entry is no test of the list: a test that did not run means
// something.
TEST(ChildJobs, AreNoTestsOfTheProgram) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::FILE* list = ::popen(("'" + self + "' --gtest_list_tests").c_str(), "r");
    ASSERT_NE(list, nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, list)) > 0;)
        text.append(buf, n);
    EXPECT_EQ(::pclose(list), 0);
    EXPECT_NE(text.find("TwoProcesses."), std::string::npos);
    EXPECT_EQ(text.find("TestChild."), std::string::npos) << text;
    ChildProcess child("no-such-job");
    EXPECT_EQ(child.Wait(), 99); // the runner ran, and found no such job
}

TEST_F(TwoProcesses, MutexHeldByAnotherProcessTimesOutThenComes) {
    ChildProcess child("hold-mutex", {"$remote tidewarden.log"});
    EXPECT_EQ(child.ReadLine(), "0");
    EXPECT_EQ(child.ReadLine(), "held 0");
    HANDLE m = CreateMutex(nullptr, FALSE, u"$remote tidewarden.log");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    DWORD t0 = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(m, 60000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - t0), 60000u);
    child.Proceed(); // the child releases it
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(TwoProcesses, OwnerThatDiesLeavesItAbandoned) {
    ChildProcess child("die-holding", {"FW.SCRIPT.LOCK"});
    child.ReadLine();
    ASSERT_EQ(child.ReadLine(), "held 0");
    HANDLE m = CreateMutex(nullptr, FALSE, u"FW.SCRIPT.LOCK");
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    child.Proceed();
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    ReleaseMutex(m);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(TwoProcesses, SecondInstanceSeesAlreadyExists) {
    HANDLE mine = CreateMutex(nullptr, FALSE, u"Tagstage Mutex");
    ASSERT_EQ(GetLastError(), 0u);
    {
        ChildProcess second("create-mutex", {"Tagstage Mutex"});
        EXPECT_EQ(second.ReadLine(), "183");
    }
    CloseHandle(mine);
    ChildProcess afterwards("create-mutex", {"Tagstage Mutex"});
    EXPECT_EQ(afterwards.ReadLine(), "0"); // gone with the last handle in every process
}

TEST_F(TwoProcesses, DeadProcessesLeaveNoNames) {
    {
        ChildProcess dies("die-holding", {"FW.SCRIPT.LOCK"});
        dies.ReadLine();
        dies.ReadLine();
    }
    HANDLE m = CreateMutex(nullptr, FALSE, u"FW.SCRIPT.LOCK");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // a fresh mutex, not abandoned
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(TwoProcesses, NamedEventSetInOneWakesTheOther) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, u"FW.MSGLISTEVENT");
    ChildProcess child("set-event", {"FW.MSGLISTEVENT"});
    EXPECT_EQ(child.ReadLine(), "183");
    EXPECT_EQ(WaitForSingleObject(e, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    child.Proceed();
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // auto reset
    CloseHandle(e);
}

TEST_F(TwoProcesses, MappingBytesAreSharedAndGoWithTheLastHandle) {
    ChildProcess writer("map-write", {"FW.MSGLIST", "ring data"});
    EXPECT_EQ(writer.ReadLine(), "0");
    EXPECT_EQ(writer.ReadLine(), "[ring data]");
    HANDLE m =
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"FW.MSGLIST");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "ring data");
    std::strcpy(view, "answer");
    {
        ChildProcess reader("map-read", {"FW.MSGLIST"});
        EXPECT_EQ(reader.ReadLine(), "183");
        EXPECT_EQ(reader.ReadLine(), "[answer]");
    }
    writer.Proceed();
    EXPECT_EQ(writer.Wait(), 0);
    CloseHandle(m); // the view keeps the mapping
    EXPECT_STREQ(view, "answer");
    EXPECT_TRUE(UnmapViewOfFile(view));
    ChildProcess fresh("map-read", {"FW.MSGLIST"});
    EXPECT_EQ(fresh.ReadLine(), "0");
    EXPECT_EQ(fresh.ReadLine(), "[]"); // zero-filled: an old run's bytes are gone
}

} // namespace
