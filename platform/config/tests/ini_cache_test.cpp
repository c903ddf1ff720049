#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"

#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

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
    WriteHostFile(device.Fs() / "Dir" / "a.ini", "[S]\nk=one\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\a.ini"), "one");
    EXPECT_EQ(GetValue(u"s", u"K", u"dir\\A.INI"), "one");
    EXPECT_EQ(log.Count("Reload profile"), 0);

    WriteHostFile(device.Fs() / "Dir" / "a.ini", "[S]\nk=two, longer\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\DIR\\a.ini"), "two, longer");
    EXPECT_EQ(log.Count("EVENT: Ini: Reload profile \"\\Dir\\a.ini\""), 1);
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
    EXPECT_EQ(ReadHostFile(device.Fs() / "c.ini"), "[S]\r\na=1\r\nb=-42\r\n");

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
    EXPECT_EQ(ReadHostFile(device.Fs() / "c.ini"), "[T]\r\nx=y\r\n");
    EXPECT_FALSE(Ini::Set(nullptr, u"x", u"y", path));
}

TEST_F(IniCacheTest, ASaveIsNotReadBackUnlessTheFileWouldReadOtherwise) {
    WriteHostFile(device.Fs() / "s.ini", "[S]\nk=1\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\s.ini"), "1");
    // From here on every read of the file fails: what is seen comes from the
    // profile's own items.
    ce::ProfileSet("Files", "FailRead", "\\s.ini");
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"2", u"\\s.ini"));
    EXPECT_TRUE(Ini::Set(u"New", u"x", u"y", u"\\s.ini"));
    EXPECT_EQ(GetValue(u"S", u"k", u"\\s.ini"), "2");
    EXPECT_EQ(GetValue(u"New", u"x", u"\\s.ini"), "y");
    // The log tells of a reload after each save, as when the file is read.
    EXPECT_EQ(log.Count("EVENT: Ini: Reload profile \"\\s.ini\""), 2);
    EXPECT_EQ(ReadHostFile(device.Fs() / "s.ini"), "[S]\r\nk=2\r\n[New]\r\nx=y\r\n");

    // Lines that read back otherwise than they were set make the next
    // access read the file, and see what it holds.
    ce::ProfileSet("Files", "FailRead", "");
    struct Case {
        LPCWSTR section, key, value;
        const char* seen;
    };
    for (const Case& c :
         {Case{u"S", u"k", u"blank after  ", "blank after"}, Case{u"S", u"k ", u"v", "def"},
          Case{u"S", u"#k", u"v", "def"}, Case{u"S", u"k", u"\u0100", "?"}}) {
        EXPECT_TRUE(Ini::Set(c.section, c.key, c.value, u"\\s.ini"));
        EXPECT_EQ(GetValue(c.section, c.key, u"\\s.ini"), c.seen);
    }

    // So does a line read from the file that keeps a control character at
    // its end (its blank was cut after the characters below it): written
    // again, the next read cuts the control character too.
    WriteHostFile(device.Fs() / "c.ini", "[S]\nk=x\x16 \x01\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\c.ini"), "x\x16");
    EXPECT_TRUE(Ini::Set(u"S", u"other", u"1", u"\\c.ini"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "c.ini"), "[S]\r\nk=x\x16\r\nother=1\r\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\c.ini"), "x");
}

TEST_F(IniCacheTest, AFileIsReadAgainOnlyWhenItsSizeOrTimeChangedOrItHeldNoSection) {
    const auto file = device.Fs() / "u.ini";
    WriteHostFile(file, "[S]\nk=1\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\u.ini"), "1");
    // From here on every read of the file fails: an unchanged file is
    // answered from its profile.
    ce::ProfileSet("Files", "FailRead", "\\u.ini");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GetValue(u"S", u"k", u"\\u.ini"), "1");
    EXPECT_EQ(log.Count("Reload profile"), 0);
    // Another size is read; the failed read drops the profile.
    WriteHostFile(file, "[S]\nk=22\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\u.ini"), "def");
    EXPECT_TRUE(log.Has("EVENT: Ini: Remove profile 1 \"\\u.ini\""));
    ce::ProfileSet("Files", "FailRead", "");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\u.ini"), "22");
    // The same size at another time is read too.
    auto time = std::filesystem::last_write_time(file);
    WriteHostFile(file, "[S]\nk=33\n");
    std::filesystem::last_write_time(file, time + std::chrono::seconds(5));
    EXPECT_EQ(GetValue(u"S", u"k", u"\\u.ini"), "33");

    // A file that holds no section loads nothing: each access reads it.
    WriteHostFile(device.Fs() / "n.ini", "junk\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\n.ini"), "def");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\n.ini"), "def");
    EXPECT_EQ(log.Count("FP::LoadFile: Invalid line [junk]"), 2);
}

TEST_F(IniCacheTest, ReadOnlyFileIsMadeWritable) {
    WriteHostFile(device.Fs() / "ro.ini", "[S]\nk=1\n");
    ASSERT_TRUE(SetFileAttributes(u"\\ro.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"2", u"\\ro.ini"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "ro.ini"), "[S]\r\nk=2\r\n");
    // So is a read-only temporary file an earlier save left behind, without
    // a failure told.
    log.Clear();
    WriteHostFile(device.Fs() / "ro.ini~", "left");
    ASSERT_TRUE(SetFileAttributes(u"\\ro.ini~", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"3", u"\\ro.ini"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "ro.ini"), "[S]\r\nk=3\r\n");
    EXPECT_EQ(GetFileAttributes(u"\\ro.ini~"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(log.Count("Error"), 0);
}

TEST_F(IniCacheTest, UnreadableFileIsNotReplacedBySet) {
    WriteHostFile(device.Fs() / "busy.ini", "[S]\nk=1\nother=keep\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\busy.ini"), "1");
    WriteHostFile(device.Fs() / "busy.ini", "[S]\nk=1\nother=keep\nthird=3\n");
    HANDLE exclusive = CreateFile(u"\\busy.ini", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Ini::Set(u"S", u"k", u"2", u"\\busy.ini"));
    EXPECT_TRUE(log.Has("Ini::Set: Error 32 reading \"\\busy.ini\""));
    CloseHandle(exclusive);
    EXPECT_EQ(ReadHostFile(device.Fs() / "busy.ini"), "[S]\nk=1\nother=keep\nthird=3\n");
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"2", u"\\busy.ini"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "busy.ini"), "[S]\r\nk=2\r\nother=keep\r\nthird=3\r\n");
}

TEST_F(IniCacheTest, DeletedFileDropsTheProfile) {
    WriteHostFile(device.Fs() / "d.ini", "[S]\nk=1\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\d.ini"), "1");
    std::filesystem::remove(device.Fs() / "d.ini");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\d.ini"), "def");
    EXPECT_TRUE(log.Has("ERROR: Ini: Error 2 finding \"\\d.ini\""));
    EXPECT_TRUE(log.Has("EVENT: Ini: Remove profile 1 \"\\d.ini\""));
    EXPECT_FALSE(Ini::RemoveProfile(u"\\d.ini", FALSE));
}

TEST_F(IniCacheTest, ProfilesFollowTheDeviceRoot) {
    WriteHostFile(device.Fs() / "r.ini", "[S]\nk=first\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\r.ini"), "first");
    ce::testing::FreshDevice other;
    WriteHostFile(other.Fs() / "r.ini", "[S]\nk=other\n");
    EXPECT_EQ(GetValue(u"S", u"k", u"\\r.ini"), "other");
}

TEST(NamedLockName, IsTheLowerCasedFileName) {
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"\\Storage Card\\ZDA.ini").str()), "$zda.ini");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"zda.ini").str()), "$zda.ini");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"BEXA.LOGMGR").str()), "$bexa.logmgr");
    EXPECT_EQ(ce::Utf16ToUtf8(NamedLockNameForFile(u"a:b").str()), "$a-b");
    EXPECT_EQ(NamedLockNameForFile(std::u16string(400, u'x').c_str()).GetLength(), MAX_PATH - 1);
}

// The child's job: holds "$<file>" until its input closes.
int HoldLockJob() {
    CNamedLock lock;
    if (!lock.LockFile(CString(ce::testing::ChildCommand().at(1).c_str()), INFINITE)) return 1;
    ce::testing::TellParent("held");
    ce::testing::AwaitParentClose();
    return 0;
}
const bool g_holdLockJob = ce::testing::RegisterChildJob("hold-ini-lock", HoldLockJob);

TEST_F(IniCacheTest, AnotherProcessHoldingTheLockTimesOut) {
    WriteHostFile(device.Fs() / "Dir" / "shared.ini", "[S]\nk=real\n");
    {
        ce::testing::ChildProcess holder("hold-ini-lock", {"shared.ini"});
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "def");
        EXPECT_TRUE(log.Has("ERROR: Ini::Get: Error locking \"\\Dir\\shared.ini\""));
        EXPECT_FALSE(Ini::Set(u"S", u"k", u"new", u"\\Dir\\shared.ini"));
        EXPECT_TRUE(log.Has("ERROR: Ini::Set: Error locking \"\\Dir\\shared.ini\""));
        // A time-out is no error of the lock itself.
        EXPECT_FALSE(log.Has("Lock: Error"));
    }
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "real");
    // The cached profile keeps its lock open between accesses: another
    // process still takes it only between them, and shuts them out.
    log.Clear();
    {
        ce::testing::ChildProcess holder("hold-ini-lock", {"SHARED.INI"});
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "def");
        EXPECT_FALSE(Ini::Set(u"S", u"k", u"new", u"\\Dir\\shared.ini"));
        EXPECT_EQ(log.Count("Error locking"), 2);
    }
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"new", u"\\Dir\\shared.ini"));
    EXPECT_EQ(GetValue(u"S", u"k", u"\\Dir\\shared.ini"), "new");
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
