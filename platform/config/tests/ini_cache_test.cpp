#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

using namespace ini_testing;

namespace {

std::string GetValue(LPCWSTR section, LPCWSTR key, LPCWSTR path, LPCWSTR fallback = u"def") {
    WCHAR buffer[128];
    int n = Ini::Get(section, key, fallback, buffer, 128, path);
    EXPECT_EQ(n, static_cast<int>(wcslen(buffer)));
    return ce::Utf16ToUtf8(buffer);
}

class IniCacheTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device{"1000"};
    LogCapture log;
};

TEST_F(IniCacheTest, PathsShareOneProfileAndChangesOnDiskAreReloaded) {
    WriteHost(device.Fs() / "Dir" / "a.ini", "[S]\nk=one\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\a.ini"), "one");
    EXPECT_EQ(GetValue(u"s", u"K", u"dir\\A.INI"), "one");
    EXPECT_EQ(log.Count("Reload profile"), 0);

    WriteHost(device.Fs() / "Dir" / "a.ini", "[S]\nk=two, longer\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\DIR\\a.ini"), "two, longer");
    EXPECT_EQ(log.Count("EVENT Ini: Reload profile \"\\Dir\\a.ini\""), 1);
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\a.ini"), "two, longer");
    EXPECT_EQ(log.Count("Reload profile"), 1);

    // Defaults, cut values, lists.
    EXPECT_EQ(GetValue(u"S", u"none", u"\\Dir\\a.ini"), "def");
    WCHAR small[4];
    EXPECT_EQ(Ini::Get(u"S", u"k", u"", small, 4, u"\\Dir\\a.ini"), 3);
    EXPECT_EQ(ce::Utf16ToUtf8(small), "two");
    WCHAR list[16];
    EXPECT_EQ(Ini::Get(nullptr, nullptr, u"", list, 16, u"\\Dir\\a.ini"), 2);
    EXPECT_EQ(std::u16string(list, 3), std::u16string(u"S\0\0", 3));
    EXPECT_EQ(Ini::Get(u"S", nullptr, u"", list, 16, u"\\Dir\\a.ini"), 2);
    EXPECT_EQ(std::u16string(list, 3), std::u16string(u"k\0\0", 3));
    EXPECT_EQ(Ini::GetInt(u"S", u"k", u"\\Dir\\a.ini"), 0);
}

TEST_F(IniCacheTest, SetWritesDeletesAndSkipsEqualValues) {
    const char16_t* path = u"\\c.ini";
    EXPECT_TRUE(Ini::Set(u"S", u"a", u"1", path));
    EXPECT_TRUE(Ini::Set(u"S", u"b", u"-42", path));
    EXPECT_EQ(Ini::GetInt(u"S", u"b", path), -42);
    EXPECT_EQ(ReadHost(device.Fs() / "c.ini"), "[S]\r\na=1\r\nb=-42\r\n");

    // An equal value does not touch the file.
    std::filesystem::last_write_time(device.Fs() / "c.ini", std::filesystem::file_time_type());
    auto before = std::filesystem::last_write_time(device.Fs() / "c.ini");
    EXPECT_TRUE(Ini::Set(u"S", u"a", u"1", path));
    EXPECT_EQ(std::filesystem::last_write_time(device.Fs() / "c.ini"), before);
    // A change of letter case is written.
    EXPECT_TRUE(Ini::Set(u"S", u"a", u"Secret", path));
    EXPECT_TRUE(Ini::Set(u"S", u"a", u"SECRET", path));
    EXPECT_EQ(GetValue(u"S", u"a", path), "SECRET");

    EXPECT_TRUE(Ini::Set(u"S", u"b", nullptr, path));
    EXPECT_TRUE(Ini::Set(u"T", u"x", u"y", path));
    EXPECT_TRUE(Ini::Set(u"S", nullptr, nullptr, path));
    EXPECT_TRUE(Ini::Set(u"Gone", nullptr, nullptr, path));
    EXPECT_EQ(ReadHost(device.Fs() / "c.ini"), "[T]\r\nx=y\r\n");
    EXPECT_FALSE(Ini::Set(nullptr, u"x", u"y", path));
}

TEST_F(IniCacheTest, ReadOnlyFileIsMadeWritable) {
    WriteHost(device.Fs() / "ro.ini", "[S]\nk=1\n");
    ASSERT_TRUE(SetFileAttributes(u"\\ro.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"2", u"\\ro.ini"));
    EXPECT_EQ(ReadHost(device.Fs() / "ro.ini"), "[S]\r\nk=2\r\n");
}

TEST_F(IniCacheTest, UnreadableFileIsNotReplacedBySet) {
    WriteHost(device.Fs() / "busy.ini", "[S]\nk=1\nother=keep\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\busy.ini"), "1");
    WriteHost(device.Fs() / "busy.ini", "[S]\nk=1\nother=keep\nthird=3\n");
    HANDLE exclusive = CreateFile(u"\\busy.ini", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Ini::Set(u"S", u"k", u"2", u"\\busy.ini"));
    EXPECT_TRUE(log.Has("Ini::Set: Error 32 reading \"\\busy.ini\""));
    CloseHandle(exclusive);
    EXPECT_EQ(ReadHost(device.Fs() / "busy.ini"), "[S]\nk=1\nother=keep\nthird=3\n");
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"2", u"\\busy.ini"));
    EXPECT_EQ(ReadHost(device.Fs() / "busy.ini"), "[S]\r\nk=2\r\nother=keep\r\nthird=3\r\n");
}

TEST_F(IniCacheTest, DeletedFileDropsTheProfile) {
    WriteHost(device.Fs() / "d.ini", "[S]\nk=1\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\d.ini"), "1");
    std::filesystem::remove(device.Fs() / "d.ini");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\d.ini"), "def");
    EXPECT_TRUE(log.Has("ERROR Ini: Error 2 finding \"\\d.ini\""));
    EXPECT_TRUE(log.Has("EVENT Ini: Remove profile 1 \"\\d.ini\""));
    EXPECT_FALSE(Ini::RemoveProfile(u"\\d.ini", FALSE));
}

TEST_F(IniCacheTest, ProfilesFollowTheDeviceRoot) {
    WriteHost(device.Fs() / "r.ini", "[S]\nk=first\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\r.ini"), "first");
    ce::testing::FreshDevice other;
    WriteHost(other.Fs() / "r.ini", "[S]\nk=other\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\r.ini"), "other");
}

TEST(NamedLockName, IsTheLowerCasedFileName) {
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"\\Storage Card\\ZDA.ini").str()), "$zda.ini");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"zda.ini").str()), "$zda.ini");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"BEXA.LOGMGR").str()), "$bexa.logmgr");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"a:b").str()), "$a-b");
    EXPECT_EQ(NamedLockNameForFile(std::u16string(400, u'x').c_str()).GetLength(), MAX_PATH - 1);
}

// A second process that holds "$<file>" until its input closes.
class LockHolder {
  public:
    explicit LockHolder(const char* file) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string env = std::string("TAGSTAGE_HOLD_LOCK=") + file;
        std::vector<std::string> envs = {env};
        for (char** e = environ; *e; ++e)
            envs.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=LockHolderProcess.Holds";
        char* argv[] = {self, filter, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        // The child says "held" once it owns the mutex.
        std::string said;
        char c;
        while (read(fromChild_, &c, 1) == 1 && said.find("held") == std::string::npos)
            said += c;
    }
    ~LockHolder() {
        close(toChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(fromChild_);
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
};

TEST(LockHolderProcess, Holds) {
    const char* file = std::getenv("TAGSTAGE_HOLD_LOCK");
    if (!file) GTEST_SKIP() << "runs as the lock holder of the contention test";
    CNamedLock lock;
    ASSERT_TRUE(lock.LockFile(CString(file), INFINITE));
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) == 1) {
    }
}

TEST_F(IniCacheTest, AnotherProcessHoldingTheLockTimesOut) {
    WriteHost(device.Fs() / "Dir" / "shared.ini", "[S]\nk=real\n");
    {
        LockHolder holder("shared.ini");
        EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "def");
        EXPECT_TRUE(log.Has("ERROR Ini::Get: Error locking \"\\Dir\\shared.ini\""));
        EXPECT_FALSE(Ini::Set(u"S", u"k", u"new", u"\\Dir\\shared.ini"));
        EXPECT_TRUE(log.Has("ERROR Ini::Set: Error locking \"\\Dir\\shared.ini\""));
        // A time-out is no error of the lock itself.
        EXPECT_FALSE(log.Has("Lock: Error"));
    }
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "real");
}

TEST(IniCacheThreads, ThreadsOfOneProcessSerialiseOnTheFile) {
    // The real clock: waits for the file's lock must not time out here.
    ce::testing::FreshDevice device;
    ce::testing::SetClockScale("1");
    const char16_t* path = u"\\t.ini";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, path] {
            for (int i = 0; i < 20; ++i) {
                CString key;
                key.Format(u"k%d_%d", t, i);
                Ini::Set(u"S", key, u"v", path);
            }
        });
    for (auto& thread : threads)
        thread.join();
    WCHAR list[4096];
    Ini::Get(u"S", nullptr, u"", list, 4096, path);
    int keys = 0;
    for (const WCHAR* p = list; *p; p += wcslen(p) + 1)
        ++keys;
    EXPECT_EQ(keys, 80);
}

} // namespace
