// Attributes another process changes between two calls of this one: each
// call sees the store as it is, though this process keeps the rows it read.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs change in a child process of its own and waits for it.
void InAnotherProcess(const std::function<bool()>& change) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(change() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

bool Create(LPCWSTR path) {
    HANDLE file =
        CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file);
}

// Whether an open for writing passes the read-only check.
bool OpensForWriting(LPCWSTR path) {
    HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

TEST(FilesKeptRows, AnotherProcesssChangeIsSeenByTheNextCall) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(Create(u"\\a.txt"));
    ASSERT_TRUE(Create(u"\\b.txt"));
    ASSERT_EQ(GetFileAttributes(u"\\a.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(GetFileAttributes(u"\\b.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(OpensForWriting(u"\\a.txt"));

    InAnotherProcess([] {
        return SetFileAttributes(u"\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    });
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(OpensForWriting(u"\\a.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    InAnotherProcess([] { return SetFileAttributes(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN); });
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"), DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(OpensForWriting(u"\\a.txt"));

    // b.txt goes and a.txt takes its name: the row read for b.txt is gone,
    // a.txt's row follows it.
    InAnotherProcess([] { return DeleteFile(u"\\b.txt") && MoveFile(u"\\a.txt", u"\\b.txt"); });
    EXPECT_EQ(GetFileAttributes(u"\\b.txt"), DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"), INVALID_FILE_ATTRIBUTES);
}

} // namespace
