#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/files.h"
#include "ce/testing/fuzz_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using files_test::PutFile;
using files_test::ReadHostFile;

HANDLE Open(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFile(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FilesIo, DispositionsAndTheirLastErrors) {
    ce::testing::FreshDevice dev;
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        const char* after; // content afterwards ("old" before)
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << " exists " << c.exists);
        for (const auto& e : std::filesystem::directory_iterator(dev.Fs()))
            std::filesystem::remove(e);
        if (c.exists) {
            ASSERT_TRUE(PutFile(u"\\f.txt", "old"));
        }
        SetLastError(12345);
        HANDLE h = Open(u"\\F.TXT", GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.after) {
            EXPECT_EQ(ReadHostFile(dev.Fs() / (c.exists ? "f.txt" : "F.TXT")), c.after);
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(dev.Fs()));
        }
    }
    EXPECT_EQ(Open(u"\\No Folder\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryW(u"\\Dir", nullptr));
    EXPECT_EQ(Open(u"\\dir", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FilesIo, ReadWriteSeekAndTruncate) {
    ce::testing::FreshDevice dev;
    HANDLE h = Open(u"\\log.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "line one\r\nline two\r\n", 20, &n, nullptr));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(GetFileSize(h, nullptr), 20u);
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_END), 10u);
    char buf[64] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "line two\r\n"); // short read at the end
    ASSERT_TRUE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(n, 0u); // end of file: success with 0
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u); // 4 GiB, sparse
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(WriteFile(h, "z", 1, &n, nullptr));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 1u);
    EXPECT_EQ(sizeHigh, 1u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE r = Open(u"\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(r);
}

TEST(FilesIo, ReadOnlyRefusesWritesDeletesAndRenames) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(PutFile(u"\\ro.txt", "keep"));
    DWORD old = GetFileAttributes(u"\\ro.txt");
    EXPECT_EQ(old, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributes(u"\\RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(u"\\ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    auto denied = [](bool failed) {
        return failed && GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED);
    };
    EXPECT_TRUE(denied(Open(u"\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING) == INVALID_HANDLE_VALUE));
    EXPECT_TRUE(denied(Open(u"\\ro.txt", GENERIC_READ, 0, CREATE_ALWAYS) == INVALID_HANDLE_VALUE));
    EXPECT_TRUE(denied(!DeleteFile(u"\\ro.txt")));
    EXPECT_TRUE(denied(!MoveFile(u"\\ro.txt", u"\\moved.txt")));
    ASSERT_TRUE(PutFile(u"\\src.txt", "new"));
    EXPECT_TRUE(denied(!CopyFile(u"\\src.txt", u"\\ro.txt", FALSE)));
    EXPECT_EQ(ReadHostFile(dev.Fs() / "ro.txt"), "keep");
    HANDLE r = Open(u"\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(r, INVALID_HANDLE_VALUE); // reading is fine
    CloseHandle(r);

    // the callers' way out: clear read-only (old attributes, plus NORMAL)
    DWORD attrs = GetFileAttributes(u"\\ro.txt");
    ASSERT_TRUE(
        SetFileAttributes(u"\\ro.txt", (attrs & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes(u"\\ro.txt"), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(DeleteFile(u"\\ro.txt"));
    EXPECT_EQ(GetFileAttributes(u"\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // a new file of the same name starts plain
    ASSERT_TRUE(PutFile(u"\\ro.txt", "again"));
    EXPECT_EQ(GetFileAttributes(u"\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesIo, AttributesSurviveRenamesAndIgnoreHostReplacements) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(CreateDirectoryW(u"\\A", nullptr));
    ASSERT_TRUE(PutFile(u"\\A\\f", "x"));
    ASSERT_TRUE(SetFileAttributes(u"\\A\\f", FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(MoveFile(u"\\a", u"\\B"));
    EXPECT_EQ(GetFileAttributes(u"\\b\\F"), FILE_ATTRIBUTE_SYSTEM);
    EXPECT_TRUE(std::filesystem::exists(dev.Fs() / "B" / "f"));
    ASSERT_TRUE(MoveFile(u"\\b\\f", u"\\b\\Renamed"));
    EXPECT_EQ(GetFileAttributes(u"\\B\\RENAMED"), FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(MoveFile(u"\\b\\renamed", u"\\b\\RENAMED")); // spelling only
    EXPECT_TRUE(std::filesystem::exists(dev.Fs() / "B" / "RENAMED"));
    EXPECT_EQ(GetFileAttributes(u"\\B\\renamed"), FILE_ATTRIBUTE_SYSTEM);
    // an overwrite keeps the attributes and adds those given
    ASSERT_TRUE(PutFile(u"\\b\\renamed", "z"));
    EXPECT_EQ(GetFileAttributes(u"\\B\\renamed"), FILE_ATTRIBUTE_SYSTEM);
    HANDLE h = CreateFile(u"\\b\\renamed", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributes(u"\\B\\renamed"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    // replaced from the host: the old row no longer applies (told by the birth
    // time where the host keeps one, as inode numbers are reused at once)
    struct statx sx;
    if (::statx(AT_FDCWD, dev.Fs().c_str(), 0, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        GTEST_SKIP() << "no birth times on this file system";
    std::filesystem::remove(dev.Fs() / "B" / "RENAMED");
    files_test::WriteHostFile(dev.Fs() / "B" / "RENAMED", "y");
    EXPECT_EQ(GetFileAttributes(u"\\B\\renamed"), FILE_ATTRIBUTE_NORMAL);
}

// A folder's rename takes the attributes of what is below it, and of no
// folder whose name only begins with its own.
TEST(FilesIo, AFoldersRenameTakesOnlyItsOwnAttributes) {
    ce::testing::FreshDevice dev;
    const std::pair<LPCWSTR, DWORD> files[] = {
        {u"\\A\\f", FILE_ATTRIBUTE_SYSTEM},
        {u"\\A\\sub\\k", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN},
        {u"\\AB\\g", FILE_ATTRIBUTE_HIDDEN},
        {u"\\A]\\h", FILE_ATTRIBUTE_ARCHIVE},
    };
    for (LPCWSTR folder : {u"\\A", u"\\A\\sub", u"\\AB", u"\\A]"})
        ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
    for (const auto& [path, attributes] : files) {
        ASSERT_TRUE(PutFile(path, "x"));
        ASSERT_TRUE(SetFileAttributes(path, attributes));
    }
    ASSERT_TRUE(MoveFile(u"\\a", u"\\C"));
    ASSERT_TRUE(MoveFile(u"\\ab", u"\\A"));
    const std::pair<LPCWSTR, DWORD> after[] = {
        {u"\\C\\f", FILE_ATTRIBUTE_SYSTEM},
        {u"\\c\\SUB\\k", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN},
        {u"\\A\\g", FILE_ATTRIBUTE_HIDDEN},
        {u"\\A]\\h", FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& [path, attributes] : after)
        EXPECT_EQ(GetFileAttributes(path), attributes) << ce::Utf16ToUtf8(path);
}

TEST(FilesIo, MoveCopyDeleteAndFolders) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(PutFile(u"\\a.txt", "A"));
    ASSERT_TRUE(PutFile(u"\\b.txt", "B"));
    EXPECT_FALSE(MoveFile(u"\\a.txt", u"\\B.TXT"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFile(u"\\none", u"\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CopyFile(u"\\a.txt", u"\\b.txt", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFile(u"\\a.txt", u"\\b.txt", FALSE));
    EXPECT_EQ(ReadHostFile(dev.Fs() / "b.txt"), "A");
    EXPECT_TRUE(CopyFile(u"\\a.txt", u"\\c.txt", TRUE));
    EXPECT_EQ(ReadHostFile(dev.Fs() / "c.txt"), "A");

    ASSERT_TRUE(CreateDirectoryW(u"\\D", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\D\\E\\F", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(MoveFile(u"\\c.txt", u"\\d\\c.txt"));
    EXPECT_FALSE(RemoveDirectory(u"\\D"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectory(u"\\d\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFile(u"\\D"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFile(u"\\nothere\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(MoveFile(u"\\D", u"\\D\\inside"));
    EXPECT_TRUE(DeleteFile(u"\\D\\C.TXT"));
    EXPECT_TRUE(RemoveDirectory(u"\\d"));
    EXPECT_EQ(GetFileAttributes(u"\\D"), INVALID_FILE_ATTRIBUTES);
}

TEST(FilesIo, CreationTimeIsKeptAndTimesAreSet) {
    ce::testing::FreshDevice dev;
    HANDLE h = Open(u"\\t.bin", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    EXPECT_NE(created.dwHighDateTime, 0u);
    FILETIME c{0x11111100, 0x01D00000}, w{0x22222200, 0x01D10000};
    ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
    CloseHandle(h);

    // another handle, a write, a rename: creation stays, write time follows
    h = Open(u"\\T.BIN", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME c2{}, w2{};
    ASSERT_TRUE(GetFileTime(h, &c2, nullptr, &w2));
    EXPECT_EQ(c2.dwLowDateTime, c.dwLowDateTime);
    EXPECT_EQ(c2.dwHighDateTime, c.dwHighDateTime);
    EXPECT_EQ(w2.dwLowDateTime, w.dwLowDateTime);
    EXPECT_EQ(w2.dwHighDateTime, w.dwHighDateTime);
    FILETIME zero{0, 0};
    ASSERT_TRUE(SetFileTime(h, &zero, nullptr, nullptr)); // zero keeps it
    CloseHandle(h);
    ASSERT_TRUE(MoveFile(u"\\t.bin", u"\\u.bin"));
    WIN32_FIND_DATA fd;
    HANDLE f = FindFirstFile(u"\\u.bin", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.ftCreationTime.dwLowDateTime, c.dwLowDateTime);
    EXPECT_EQ(fd.ftLastWriteTime.dwHighDateTime, w.dwHighDateTime);
    FindClose(f);

    h = Open(u"\\u.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(SetFileTime(h, &c, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
}

// A fuzz process's device lives in a folder every process of the host writes
// to: its root volume's space stays the same while files come and go, so one
// input gives the same bytes each time it runs. 0 when it holds.
int FuzzDeviceSpaceMoves() {
    ce::testing::UseFuzzDevice();
    ULARGE_INTEGER before{}, after{}, total{};
    if (!GetDiskFreeSpaceEx(u"\\", &before, &total, nullptr)) return 2;
    ce::testing::WriteHostFile(ce::testing::FuzzDeviceFs() / "big.bin", std::string(1 << 20, 'x'));
    if (!GetDiskFreeSpaceEx(u"\\", &after, nullptr, nullptr)) return 3;
    return before.QuadPart == after.QuadPart && total.QuadPart > before.QuadPart ? 0 : 1;
}

TEST(FilesIo, TheFuzzDevicesSpaceHoldsWhileFilesAreWritten) {
    EXPECT_EXIT(std::exit(FuzzDeviceSpaceMoves()), ::testing::ExitedWithCode(0), "");
}

TEST(FilesIo, MountedVolumesAndFreeSpace) {
    ce::testing::FreshDevice dev;
    ce::ProfileSet("Volumes", "List", "\\Storage Card; \\SD Card");
    ce::ProfileSet("Volume \\Storage Card", "FreeBytes", "123456789012");
    ce::ProfileSet("Volume \\Storage Card", "TotalBytes", "999999999999");
    ce::ProfileSet("Volume \\", "FreeBytes", "4096");
    EXPECT_EQ(GetFileAttributes(u"\\STORAGE CARD"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
    EXPECT_EQ(GetFileAttributes(u"\\SD Card"), 0x110u);
    EXPECT_TRUE(std::filesystem::is_directory(dev.Fs() / "Storage Card"));
    EXPECT_FALSE(CreateDirectoryW(u"\\Storage Card", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(RemoveDirectory(u"\\Storage Card"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(CreateDirectoryW(u"\\Storage Card\\Sub", nullptr));
    EXPECT_EQ(GetFileAttributes(u"\\Storage Card\\Sub"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(CreateDirectoryW(u"\\Plain", nullptr));
    ASSERT_TRUE(SetFileAttributes(u"\\Plain", FILE_ATTRIBUTE_TEMPORARY)); // not a volume by that
    EXPECT_EQ(GetFileAttributes(u"\\Plain"), FILE_ATTRIBUTE_DIRECTORY);

    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceEx(u"\\storage card\\sub", &freeToCaller, &total, &totalFree));
    EXPECT_EQ(freeToCaller.QuadPart, 123456789012ull);
    EXPECT_EQ(total.QuadPart, 999999999999ull);
    EXPECT_EQ(totalFree.QuadPart, 123456789012ull);
    ASSERT_TRUE(GetDiskFreeSpaceEx(u"\\Plain", &freeToCaller, &total, nullptr));
    EXPECT_EQ(freeToCaller.QuadPart, 4096u); // the root's figure
    EXPECT_GT(total.QuadPart, 0u);           // from the host
    ASSERT_TRUE(GetDiskFreeSpaceEx(u"\\SD Card", &freeToCaller, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_FALSE(GetDiskFreeSpaceEx(u"\\Nowhere", &freeToCaller, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FilesIo, TempPathComesFromTheProfile) {
    ce::testing::FreshDevice dev;
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetTempPath(MAX_PATH, buf), 6u);
    EXPECT_EQ(std::u16string(buf), u"\\Temp\\");
    EXPECT_EQ(GetFileAttributes(buf), FILE_ATTRIBUTE_DIRECTORY);
    ce::ProfileSet("Files", "TempPath", "\\Storage\\Tmp");
    EXPECT_EQ(GetTempPath(3, buf), 14u); // too small: the size needed
    EXPECT_EQ(GetTempPath(MAX_PATH, buf), 13u);
    EXPECT_EQ(std::u16string(buf), u"\\Storage\\Tmp\\");
}

} // namespace
