#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

std::vector<std::u16string> Find(LPCWSTR pattern, DWORD* error = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATA d;
    HANDLE h = FindFirstFile(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do
        names.emplace_back(d.cFileName);
    while (FindNextFile(h, &d));
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

using Names = std::vector<std::u16string>;

TEST(FilesFind, DeviceWildcardsWithoutCase) {
    ce::testing::FreshDevice dev;
    for (const char* n : {"TSResEN07.dll", "tsresDE07.DLL", "TSRes407.dll", "TSResX07.dll",
                          "readme", "a.b.c", "Notes.txt"})
        files_test::WriteHostFile(dev.Fs() / "Windows" / n, "x");
    std::filesystem::create_directory(dev.Fs() / "Windows" / "Sub.d");
    struct Case {
        LPCWSTR pattern;
        Names names; // in folded name order
    };
    const Case cases[] = {
        {u"\\windows\\TSRes??07.dll", {u"tsresDE07.DLL", u"TSResEN07.dll"}},
        {u"\\Windows\\*.*",
         {u"a.b.c", u"Notes.txt", u"readme", u"Sub.d", u"TSRes407.dll", u"tsresDE07.DLL",
          u"TSResEN07.dll", u"TSResX07.dll"}},
        {u"\\Windows\\*.", {u"readme"}},
        {u"\\Windows\\*.TXT", {u"Notes.txt"}},
        {u"\\Windows\\a.*", {u"a.b.c"}},
        {u"\\Windows\\*.c", {u"a.b.c"}},
        {u"\\Windows\\readme.*", {u"readme"}},
        {u"\\WINDOWS\\NOTES.TXT", {u"Notes.txt"}},
        {u"\\Windows\\sub.d", {u"Sub.d"}},
        {u"\\Windows\\?", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.pattern));
        DWORD error = 0;
        EXPECT_EQ(Find(c.pattern, &error), c.names);
        EXPECT_EQ(error, c.names.empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
                                         : static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    DWORD error = 0;
    EXPECT_TRUE(Find(u"\\Nowhere\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(Find(u"\\Windows\\readme\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(Find(u"\\Windows\\missing.txt", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(Find(u"\\Nowhere\\missing.txt", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FilesFind, RecordHasTheDeviceLayoutAndAttributes) {
    ce::testing::FreshDevice dev;
    ce::ProfileSet("Volumes", "List", "\\Storage Card;\\NETWORK");
    ASSERT_TRUE(CreateDirectoryW(u"\\Windows", nullptr));
    ASSERT_TRUE(files_test::PutFile(u"\\EnrolAgent.log", std::string(70000, 'x')));
    ASSERT_TRUE(
        SetFileAttributes(u"\\EnrolAgent.log", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Find(u"\\*"), (Names{u"EnrolAgent.log", u"NETWORK", u"Storage Card", u"Windows"}));

    static_assert(offsetof(WIN32_FIND_DATA, ftCreationTime) == 4);
    static_assert(offsetof(WIN32_FIND_DATA, nFileSizeHigh) == 28);
    static_assert(offsetof(WIN32_FIND_DATA, dwOID) == 36);
    static_assert(offsetof(WIN32_FIND_DATA, cFileName) == 40);
    WIN32_FIND_DATA d;
    HANDLE h = FindFirstFile(u"\\*", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<WIN32_FIND_DATA> all{d};
    while (FindNextFile(h, &d))
        all.push_back(d);
    EXPECT_FALSE(FindNextFile(h, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(h);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(all[0].nFileSizeLow, 70000u);
    EXPECT_EQ(all[0].nFileSizeHigh, 0u);
    EXPECT_NE(all[0].ftCreationTime.dwHighDateTime, 0u);
    EXPECT_EQ(all[1].dwFileAttributes, 0x110u);
    EXPECT_EQ(all[2].dwFileAttributes, 0x110u);
    EXPECT_EQ(all[3].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FIND_DATA again;
    h = FindFirstFile(u"\\enrolagent.LOG", &again);
    EXPECT_EQ(again.dwOID, all[0].dwOID); // stable
    EXPECT_TRUE(CloseHandle(h));          // a find handle closes either way
    EXPECT_FALSE(FindClose(h));
}

} // namespace
