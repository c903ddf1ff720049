// The DM file and directory handlers (90 to 100, 106 to 108) through the
// script server's client session on a fresh device.
#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>

using ce::testing::FreshDevice;
using namespace dm_testing;

namespace {

class DMFiles : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();

    // The script server's record outlives the host: a handler that succeeds
    // leaves its last status as a new session finds it.
    void TearDown() override { Ask(s_, 26); }

    DWORD Status(int code, const Request& r) { return Ask(s_, code, r).status; }
};

TEST_F(DMFiles, DirectoriesAreCreatedCheckedListedAndRemoved) {
    EXPECT_EQ(Status(98, Request().S(u"\\a")), 0u);
    EXPECT_EQ(Status(98, Request().S(u"\\a")), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Status(98, Request().S(u"\\a\\b")), 0u);
    PutHost("a/f.txt", "x");
    EXPECT_EQ(Status(91, Request().S(u"\\a")), 0u);
    EXPECT_EQ(Status(91, Request().S(u"\\A\\B")), 0u) << "names fold";
    EXPECT_EQ(Status(91, Request().S(u"\\a\\f.txt")), DWORD(ERROR_PATH_NOT_FOUND));
    DWORD missing = Status(91, Request().S(u"\\nothing"));
    EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
    EXPECT_EQ(Status(91, Request()), DWORD(ERROR_INVALID_PARAMETER));

    Answer all = Ask(s_, 92, Request().S(u"\\a\\*.*").B(0));
    ASSERT_EQ(all.status, 0u);
    auto names = RecordNames(all.payload);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"b", u"f.txt"}));
    // Directories only: "a" holds "b", so it carries the subdirectory mark.
    Answer dirs = Ask(s_, 92, Request().S(u"\\*.*").B(1));
    ASSERT_EQ(RecordNames(dirs.payload), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(LittleEndianAt(dirs.payload, 0) & (kDMHasSubdirs | FILE_ATTRIBUTE_DIRECTORY),
              kDMHasSubdirs | FILE_ATTRIBUTE_DIRECTORY);
    Answer leaf = Ask(s_, 92, Request().S(u"\\a\\*.*").B(1));
    EXPECT_EQ(LittleEndianAt(leaf.payload, 0) & kDMHasSubdirs, 0u);
    EXPECT_NE(Ask(s_, 92, Request().S(u"\\a\\b\\*.*").B(0)).status, 0u) << "empty folder";
    EXPECT_EQ(Status(92, Request()), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 94, Request().S(u"\\a\\*.*")).payload, std::string(1, '\1'));
    EXPECT_EQ(Ask(s_, 94, Request().S(u"\\a\\b\\*.*")).payload, std::string(1, '\0'));

    EXPECT_EQ(Status(99, Request().S(u"\\a")), DWORD(ERROR_DIR_NOT_EMPTY));
    // 107 empties the folder and keeps it; 99 then removes it.
    EXPECT_EQ(Status(107, Request().S(u"\\a")), 0u);
    EXPECT_TRUE(Exists("a"));
    EXPECT_FALSE(Exists("a/b"));
    EXPECT_FALSE(Exists("a/f.txt"));
    EXPECT_EQ(Status(99, Request().S(u"\\a")), 0u);
    EXPECT_FALSE(Exists("a"));
}

TEST_F(DMFiles, ReadOnlyFileIsDeletedAndInfoReportsTheLastFailure) {
    PutHost("r.txt", "x");
    ASSERT_TRUE(SetFileAttributes(u"\\r.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Status(95, Request().S(u"\\r.txt")), 0u);
    EXPECT_FALSE(Exists("r.txt"));
    DWORD failed = Status(95, Request().S(u"\\r.txt"));
    EXPECT_EQ(failed, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(BigEndianAt(Ask(s_, 22, Request().B(0)).payload, 0), failed);
}

TEST_F(DMFiles, AttributesAreReadSetAndClearedAndTimesWritten) {
    PutHost("f.txt", "x");
    Answer read = Ask(s_, 90, Request().S(u"\\f.txt").U(0).U(0));
    EXPECT_EQ(read.status, 0u);
    EXPECT_EQ(BigEndianAt(read.payload, 0), GetFileAttributes(u"\\f.txt"));
    Answer set = Ask(s_, 90,
                     Request()
                         .S(u"\\f.txt")
                         .U(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)
                         .U(FILE_ATTRIBUTE_ARCHIVE));
    DWORD after = BigEndianAt(set.payload, 0);
    EXPECT_EQ(after & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(after & FILE_ATTRIBUTE_ARCHIVE, 0u);
    EXPECT_EQ(GetFileAttributes(u"\\f.txt") & 0x27, after & 0x27);
    Answer none = Ask(s_, 90, Request().S(u"\\none").U(1).U(0));
    EXPECT_NE(none.status, 0u);
    EXPECT_EQ(BigEndianAt(none.payload, 0), 0xFFFFFFFFu);

    const DWORD low = 0x12345678, high = 0x01D00000;
    EXPECT_EQ(Status(108, Request().S(u"\\f.txt").U(low).U(high)), 0u);
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(u"\\f.txt", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, low);
    EXPECT_EQ(fd.ftLastWriteTime.dwHighDateTime, high);
    EXPECT_EQ(Status(106, Request().S(u"\\f.txt").U(FILE_ATTRIBUTE_NORMAL).U(low + 1).U(high)), 0u);
    h = FindFirstFile(u"\\f.txt", &fd);
    FindClose(h);
    EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, low + 1);
    EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
}

// DM 90 in a session whose access mask lacks the file-write bit.
BOOL AttributesWithoutWriteAccess(CCommMsgBase& request) {
    PP* session = g_PD.ThreadGetData()->session;
    DWORD old = session->m_dwAccessMask;
    session->m_dwAccessMask = 0x400;
    BOOL sent = DMFileAttributes(request);
    session->m_dwAccessMask = old;
    return sent;
}

TEST_F(DMFiles, AttributesChangeOnlyWithTheFileWriteBit) {
    PutHost("f.txt", "x");
    DWORD before = GetFileAttributes(u"\\f.txt");
    DMHandler old = SetDMHandler(90, AttributesWithoutWriteAccess);
    Answer refused = Ask(s_, 90, Request().S(u"\\f.txt").U(FILE_ATTRIBUTE_READONLY).U(0));
    Answer read = Ask(s_, 90, Request().S(u"\\f.txt").U(0).U(0));
    SetDMHandler(90, old);
    EXPECT_EQ(refused.status, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(BigEndianAt(refused.payload, 0), before);
    EXPECT_EQ(read.status, 0u);
    EXPECT_EQ(GetFileAttributes(u"\\f.txt"), before);
}

TEST_F(DMFiles, CopyAndMoveTakeFilesOnlyAndRenameASingleDirectory) {
    PutHost("src/a.txt", "A");
    PutHost("src/b.txt", "B");
    PutHost("src/c.log", "C");
    PutHost("src/sub/d.txt", "D");
    PutHost("dst/a.txt", "old");
    // Overwrite 0 stops at the existing file with the system's error.
    EXPECT_EQ(Status(96, Request().S(u"\\src\\a.txt").S(u"\\dst").B(0)), DWORD(ERROR_FILE_EXISTS));
    EXPECT_EQ(GetHost("dst/a.txt"), "old");
    EXPECT_EQ(Status(96, Request().S(u"\\src\\*.txt").S(u"\\dst\\").B(1)), 0u);
    EXPECT_EQ(GetHost("dst/a.txt"), "A");
    EXPECT_EQ(GetHost("dst/b.txt"), "B");
    EXPECT_FALSE(Exists("dst/c.log"));
    // Onto a file name.
    EXPECT_EQ(Status(96, Request().S(u"\\src\\c.log").S(u"\\dst\\renamed.log").B(1)), 0u);
    EXPECT_EQ(GetHost("dst/renamed.log"), "C");
    EXPECT_EQ(Status(96, Request().S(u"\\src\\none*").S(u"\\dst").B(1)),
              DWORD(ERROR_FILE_NOT_FOUND));

    // A move of a folder's contents leaves its subfolder.
    EXPECT_EQ(Status(98, Request().S(u"\\moved")), 0u);
    EXPECT_EQ(Status(97, Request().S(u"\\src\\*.*").S(u"\\moved").B(1)), 0u);
    EXPECT_EQ(GetHost("moved/a.txt"), "A");
    EXPECT_FALSE(Exists("src/a.txt"));
    EXPECT_TRUE(Exists("src/sub/d.txt"));
    EXPECT_FALSE(Exists("moved/sub"));
    // A single folder onto a missing name is renamed in one step.
    EXPECT_EQ(Status(97, Request().S(u"\\src").S(u"\\renamed").B(0)), 0u);
    EXPECT_EQ(GetHost("renamed/sub/d.txt"), "D");
    EXPECT_FALSE(Exists("src"));
    EXPECT_EQ(Status(100, Request().S(u"\\renamed\\sub\\d.txt").S(u"\\renamed\\e.txt")), 0u);
    EXPECT_EQ(GetHost("renamed/e.txt"), "D");
    EXPECT_NE(Status(100, Request().S(u"\\none").S(u"\\x")), 0u);
}

TEST_F(DMFiles, PathsNeverReachOutsideTheDeviceRoot) {
    std::filesystem::path outside = ce::DeviceFsRoot().parent_path() / "outside.txt";
    std::ofstream(outside) << "keep";
    PutHost("in.txt", "x");
    const std::u16string escapes[] = {u"\\..\\outside.txt", u"..\\..\\outside.txt",
                                      u"\\a\\..\\..\\outside.txt"};
    for (const auto& p : escapes) {
        Status(95, Request().S(p));
        Status(96, Request().S(u"\\in.txt").S(p).B(1));
        Status(111, Request().S(u"keep").S(u"lost").S(p));
    }
    EXPECT_EQ(ce::testing::ReadHostFile(outside), "keep");
    std::u16string longPath = u"\\" + std::u16string(300, u'a');
    EXPECT_NE(Status(98, Request().S(longPath)), 0u);
    EXPECT_NE(Status(92, Request().S(longPath).B(0)), 0u);
    std::filesystem::remove(outside);
}

} // namespace
