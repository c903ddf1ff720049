// A process whose device no other process is meant to use keeps its read
// transaction between calls even with no key open: another process's write
// still shows at the next call, and a child made by fork while a read is
// kept writes and reads as any other process.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/fuzz_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace regtest;

namespace {

long QueryRoot(const char16_t* name) {
    DWORD v = 0, bytes = 4;
    LONG r = RegQueryValueEx(HKEY_LOCAL_MACHINE, name, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&v), &bytes);
    return r == ERROR_SUCCESS ? static_cast<long>(v) : -r;
}

// Forks a child that sets the root's value name to v and reads it back;
// true once it ended well.
bool WriteInChild(const char16_t* name, DWORD v) {
    pid_t child = ::fork();
    if (child == 0) {
        bool ok = SetDword(HKEY_LOCAL_MACHINE, name, v) == ERROR_SUCCESS && QueryRoot(name) == v;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The process-wide switch cannot be undone: this runs in a process of its own.
int KeptReadsSeeOtherProcesses() {
    ce::testing::FreshDevice device;
    ce::reg::KeepReadsBetweenCalls();
    if (SetDword(HKEY_LOCAL_MACHINE, u"v", 1) != ERROR_SUCCESS) return 10;
    // No key is open: each read below is a call of its own.
    if (QueryRoot(u"v") != 1) return 11;
    if (QueryRoot(u"v") != 1) return 12;
    // The child is made while this process keeps the read.
    if (!WriteInChild(u"v", 2)) return 13;
    if (QueryRoot(u"v") != 2) return 14;
    if (!WriteInChild(u"w", 3)) return 15;
    if (QueryRoot(u"w") != 3) return 16;
    // A write of this process ends its kept read, and the next read sees it.
    if (SetDword(HKEY_LOCAL_MACHINE, u"v", 4) != ERROR_SUCCESS) return 17;
    if (QueryRoot(u"v") != 4) return 18;
    return 0;
}

TEST(RegistryKeptReads, AnotherProcesssWriteShowsAtTheNextCall) {
    EXPECT_EXIT(std::exit(KeptReadsSeeOtherProcesses()), ::testing::ExitedWithCode(0), "");
}

} // namespace
