// A process whose device no other process is meant to use keeps its read
// transaction between calls even with no key open: another process's write
// still shows at the next call, and a child made by fork while a read is
// kept writes and reads as any other process.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/fuzz_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace regtest;

namespace {

long QueryRoot(const char16_t* name) {
    DWORD v = 0, bytes = 4;
    LONG r = RegQueryValueEx(HKEY_LOCAL_MACHINE, name, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&v), &bytes);
    return r == ERROR_SUCCESS ? static_cast<long>(v) : -r;
}

// In a child: sets the root's value and reads it back.
bool SetRoot(const char16_t* name, DWORD v) {
    return SetDword(HKEY_LOCAL_MACHINE, name, v) == ERROR_SUCCESS && QueryRoot(name) == v;
}

// The process-wide switch cannot be undone: this runs in a process of its own.
int KeptReadsSeeOtherProcesses() {
    ce::testing::FreshDevice device;
    ce::reg::KeepReadsBetweenCalls();
    if (SetDword(HKEY_LOCAL_MACHINE, u"v", 1) != ERROR_SUCCESS) return 10;
    // Made before the reads: a fork made while a read is kept ends that read
    // first, and would not show whether the kept read notices the write.
    WriterOnSignal before([] { return SetRoot(u"v", 2); });
    // No key is open: each read below is a call of its own.
    if (QueryRoot(u"v") != 1) return 11;
    if (QueryRoot(u"v") != 1) return 12;
    if (!before.Write()) return 13;
    if (QueryRoot(u"v") != 2) return 14;
    // A child made while this process keeps a read.
    WriterOnSignal after([] { return SetRoot(u"w", 3); });
    if (!after.Write()) return 15;
    if (QueryRoot(u"w") != 3) return 16;
    // A write of this process ends its kept read, and the next read sees it.
    if (SetDword(HKEY_LOCAL_MACHINE, u"v", 4) != ERROR_SUCCESS) return 17;
    if (QueryRoot(u"v") != 4) return 18;
    return 0;
}

TEST(RegistryKeptReads, AnotherProcesssWriteShowsAtTheNextCall) {
    // _exit: the handlers at exit that earlier tests of this program left are
    // theirs to run.
    EXPECT_EXIT(::_exit(KeptReadsSeeOtherProcesses()), ::testing::ExitedWithCode(0), "");
}

} // namespace
