// The directory walks of the DM file handlers under a set cancel event, as
// the asynchronous worker's jobs run them.
#include "ce/testing/fresh_device.h"
#include "script/dm/files/dir_tree.h"
#include "script/dm/testing/dm_request.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Exists;
using dm_testing::PutHost;

namespace {

// The walks a job runs stop at a set cancel event and leave the tree alone.
TEST(CancelledWalks, StopWithCancelledAndTouchNothing) {
    FreshDevice device("100");
    PutHost("\\tree\\a\\one.txt", "1");
    PutHost("\\tree\\two.txt", "22");
    HANDLE cancel = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    MB reply;
    EXPECT_EQ(ListDirectoryTree(reply, u"\\tree", u"*.*", TRUE, cancel), 0);
    EXPECT_EQ(reply.Length(), 0);
    DWORD files = 0, dirs = 0;
    ULONGLONG size = 0;
    SetLastError(0);
    EXPECT_FALSE(CountDirectoryTree(u"\\tree", &files, &dirs, &size, cancel));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    SetLastError(0);
    EXPECT_FALSE(DeleteDirectoryTree(u"\\tree", FALSE, cancel));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    EXPECT_TRUE(Exists("\\tree\\a\\one.txt"));
    EXPECT_TRUE(Exists("\\tree\\two.txt"));
    // Clear, the same walks run in full.
    ResetEvent(cancel);
    EXPECT_EQ(ListDirectoryTree(reply, u"\\tree", u"*.*", TRUE, cancel), 3);
    EXPECT_TRUE(DeleteDirectoryTree(u"\\tree", FALSE, cancel));
    EXPECT_FALSE(Exists("\\tree\\two.txt"));
    EXPECT_TRUE(Exists("\\tree"));
    CloseHandle(cancel);
}

} // namespace
