#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/files.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;

HANDLE Open(DWORD access, DWORD share) {
    return CreateFile(u"\\EnrolAgent.log", access, share, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs body in a child process and returns its exit code.
template <class F> int InChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FilesShare, ModesBetweenTwoOpens) {
    ce::testing::FreshDevice dev;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    };
    const Case cases[] = {
        {R | W, SR, R | W, SR, false}, // two log writers
        {R | W, SR, R, SR | SW, true}, // a reader beside the log
        {R | W, SR, R, SR, false},     // the reader must let the writer write
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false}, // the first did not share writing
        {R, SR | SW, W, SR | SW, true},
        {W, 0, R, SR | SW, false}, // no sharing at all
        {R | W, SR | SW, R | W, SR | SW, true},
        {0, 0, R | W, 0, true}, // an open without data access blocks nobody
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                        << c.access2 << "/" << c.share2);
        HANDLE first = Open(c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        CloseHandle(first);
    }
    // closing the last handle frees the file
    HANDLE h = Open(W, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFile(u"\\EnrolAgent.log"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFile(u"\\EnrolAgent.log", u"\\x.log"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    h = Open(W, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFile(u"\\EnrolAgent.log"));
}

TEST(FilesShare, TwoProcessesSeeEachOther) {
    ce::testing::FreshDevice dev;
    HANDLE log = Open(R | W, SR);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    int code = InChild([] {
        if (Open(R | W, SR) != INVALID_HANDLE_VALUE) return 1;
        if (GetLastError() != static_cast<DWORD>(ERROR_SHARING_VIOLATION)) return 2;
        if (DeleteFile(u"\\EnrolAgent.log")) return 3;
        HANDLE reader = Open(R, SR | SW);
        if (reader == INVALID_HANDLE_VALUE) return 4;
        CloseHandle(reader);
        return 0;
    });
    EXPECT_EQ(code, 0);
    CloseHandle(log);
    EXPECT_EQ(InChild([] {
                  HANDLE h = Open(R | W, SR);
                  return h == INVALID_HANDLE_VALUE ? 1 : 0;
              }),
              0);
}

TEST(FilesShare, OpensOfADeadProcessAreDropped) {
    ce::testing::FreshDevice dev;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        HANDLE h = Open(W, 0);
        char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0); // dies holding the file
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(Open(R, SR | SW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    HANDLE h = Open(R | W, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

// More opens than the record file first holds: it grows in one process and
// the other follows; a folder with an open file below it cannot move.
TEST(FilesShare, ManyOpensAcrossProcessesAndFolders) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(CreateDirectoryW(u"\\Dir", nullptr));
    auto name = [](int i) {
        return u"\\Dir\\f" + std::u16string{char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)} +
               u".txt";
    };
    constexpr int kFiles = 50;
    std::vector<HANDLE> open;
    for (int i = 0; i < kFiles; ++i) {
        open.push_back(CreateFile(name(i).c_str(), W, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
        ASSERT_NE(open.back(), INVALID_HANDLE_VALUE) << i;
    }
    EXPECT_EQ(InChild([&] {
                  for (int i = 0; i < kFiles; ++i) {
                      HANDLE h = CreateFile(name(i).c_str(), R, SR | SW, nullptr, OPEN_EXISTING, 0,
                                            nullptr);
                      if (h != INVALID_HANDLE_VALUE ||
                          GetLastError() != static_cast<DWORD>(ERROR_SHARING_VIOLATION))
                          return 1 + i;
                  }
                  return MoveFile(u"\\Dir", u"\\Moved") ? 100 : 0;
              }),
              0);
    for (HANDLE h : open)
        CloseHandle(h);
    EXPECT_EQ(InChild([&] {
                  for (int i = 0; i < kFiles; ++i) {
                      HANDLE h =
                          CreateFile(name(i).c_str(), R | W, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                      if (h == INVALID_HANDLE_VALUE) return 1 + i;
                      CloseHandle(h);
                  }
                  return MoveFile(u"\\Dir", u"\\Moved") ? 0 : 100;
              }),
              0);
}

} // namespace
