#include "platform/agent_ini_path.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/logged_file.h"
#include "platform/file_io.h"

#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using ce::testing::FreshDevice;
using namespace platform_testing;

namespace {

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { g_nLogAppendsSinceSizeTest = 0; }
    std::string Log() { return LogText(device_); }
    FreshDevice device_;
};

TEST_F(FilesTest, FileBlocksCoverTheFileAndNothingPastIt) {
    WriteHostFile(device_.Fs() / "b8192", std::string(8192, 'x'));
    WriteHostFile(device_.Fs() / "b8193", std::string(8192, 'x') + "y");
    WriteHostFile(device_.Fs() / "empty", "");
    struct Case {
        LPCWSTR path;
        DWORD block;
        BOOL ok;
        DWORD length;
        BOOL more;
    } cases[] = {
        {u"\\b8192", 0, TRUE, 8192, FALSE},        {u"\\b8193", 0, TRUE, 8192, TRUE},
        {u"\\b8193", 1, TRUE, 1, FALSE},           {u"\\b8193", 2, FALSE, 0, FALSE},
        {u"\\b8192", 0xFFFFFFFF, FALSE, 0, FALSE}, {u"\\empty", 0, TRUE, 0, FALSE},
        {u"\\missing", 0, FALSE, 0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.path) + " block " + std::to_string(c.block));
        BYTE* buffer = static_cast<BYTE*>(std::malloc(16));
        DWORD capacity = 16;
        DWORD length = 77;
        BOOL more = TRUE;
        EXPECT_EQ(WFIO::FileBlock2Buf(c.path, &buffer, &capacity, c.block, &length, &more), c.ok);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(more, c.more);
        if (!c.ok) {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(capacity, 0u);
            EXPECT_NE(GetLastError(), 0u);
        } else if (c.length == 1) {
            EXPECT_EQ(buffer[0], 'y');
        }
        std::free(buffer);
    }
    EXPECT_NE(Log().find("WFIO::FileBlock2Buf: Error (38) reading file \"\\b8193\""),
              std::string::npos);
}

TEST_F(FilesTest, WholeFileRoundTrips) {
    const char data[] = "abc\0def";
    std::filesystem::create_directories(device_.Fs() / "Temp");
    ASSERT_TRUE(WFIO::Buf2File(u"\\Temp\\w.bin", data, 7, TRUE));
    ASSERT_TRUE(WFIO::Buf2FileBlock(u"\\Temp\\w.bin", "++", 2));
    BYTE* buffer = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(WFIO::File2Buf(u"\\Temp\\w.bin", &buffer, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("\xff\xfe"
                                                                              "abc\0def++",
                                                                              11));
    std::free(buffer);

    WriteHostFile(device_.Fs() / "empty", "");
    buffer = reinterpret_cast<BYTE*>(1);
    ASSERT_TRUE(WFIO::File2Buf(u"\\empty", &buffer, &size));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);

    EXPECT_FALSE(WFIO::File2Buf(u"\\nothing", &buffer, &size));
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_NE(Log().find("WFIO::File2Buf: Error (2) opening file \"\\nothing\""),
              std::string::npos);
}

TEST_F(FilesTest, RegFilesOpenPastTheirMark) {
    WriteHostFile(device_.Fs() / "u.reg", std::string("\xff\xfeR\0", 4));
    WriteHostFile(device_.Fs() / "a.reg", "REGEDIT4");
    BOOL unicode = FALSE;
    FILE* file = WFIO::OpenRegFile(u"\\u.reg", FALSE, &unicode);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(unicode);
    EXPECT_EQ(fgetc(file), 'R');
    fclose(file);
    file = WFIO::OpenRegFile(u"\\a.reg", TRUE, &unicode);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(unicode);
    EXPECT_EQ(fgetc(file), 'R');
    fclose(file);
    EXPECT_EQ(WFIO::OpenRegFile(u"\\none.reg", TRUE, &unicode), nullptr);
}

TEST_F(FilesTest, BadPathsFailWithALogLineAndStayInside) {
    std::u16string tooLong = u"\\" + std::u16string(300, u'l');
    struct Case {
        std::u16string path;
    } cases[] = {{tooLong}, {u"\\\\server\\share\\f.txt"}, {u"\\..\\..\\escape.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.path));
        SF file;
        BOOL opened = file.Open(c.path.c_str(), u"wb");
        if (opened) {
            // A contained ".." may open, but only inside the device.
            file.Close();
            EXPECT_FALSE(std::filesystem::exists(device_.Root() / ".." / "escape.txt"));
            EXPECT_FALSE(std::filesystem::exists(device_.Root() / "escape.txt"));
            continue;
        }
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_NE(Log().find("SF::Open: Error ("), std::string::npos);
        EXPECT_EQ(WFIO::Buf2File(c.path.c_str(), "x", 1, FALSE), FALSE);
    }
    EXPECT_FALSE(CreateDirectory(u"\\\\server\\share\\dir\\sub", FALSE));
    EXPECT_NE(Log().find("CreateDirectory: Error 53"), std::string::npos);
}

TEST_F(FilesTest, CreateDirectorySkipsStorageNamesOnRequest) {
    ce::ProfileSet("Volumes", "List", "\\Storage Card");
    ASSERT_TRUE(CreateDirectory(u"\\Storage Card\\A\\B", TRUE));
    EXPECT_EQ(GetFileAttributes(u"\\Storage Card\\A\\B") & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(CreateDirectory(u"\\Storage Card\\C", FALSE));
    ASSERT_TRUE(CreateDirectory(u"\\One\\Two\\", FALSE));
    EXPECT_TRUE(std::filesystem::is_directory(device_.Fs() / "One" / "Two"));
    EXPECT_EQ(Log().find("CreateDirectory: Error"), std::string::npos);
    // A file in the way stops the walk.
    WriteHostFile(device_.Fs() / "Plain", "x");
    EXPECT_TRUE(CreateDirectory(u"\\Plain", FALSE)); // exists, as a file
    EXPECT_FALSE(CreateDirectory(u"\\Plain\\Sub", FALSE));
}

TEST_F(FilesTest, ReadOnlyFilesAreOpenedForWritingAndKeepTheirMark) {
    EXPECT_TRUE(ClearReadOnly(u"\\missing"));
    WriteHostFile(device_.Fs() / "ro.txt", "old");
    ASSERT_TRUE(SetFileAttributes(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
    FILETIME stamp = {0x12345678, 0x01D00000};
    ASSERT_TRUE(SetFileTimesByName(u"\\ro.txt", nullptr, &stamp));
    EXPECT_TRUE(GetFileAttributes(u"\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFile(u"\\ro.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written = {};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    EXPECT_EQ(written.dwHighDateTime, stamp.dwHighDateTime);
    EXPECT_EQ(written.dwLowDateTime / 10000000, stamp.dwLowDateTime / 10000000);

    HANDLE writer = OpenFileForIO(u"\\ro.txt", TRUE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    EXPECT_FALSE(GetFileAttributes(u"\\ro.txt") & FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(OpenFileForIO(u"\\nope", FALSE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_NE(Log().find("Failed to open file \"\\nope\""), std::string::npos);
}

TEST_F(FilesTest, SavedAttributesAreRestoredOnClose) {
    SF file;
    ASSERT_TRUE(file.Open(u"\\s.txt", u"wb"));
    ASSERT_TRUE(file.Write("abc", 3));
    file.m_dwSavedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    file.Close();
    EXPECT_EQ(file.m_szPath[0], 0);
    EXPECT_EQ(GetFileAttributes(u"\\s.txt") & 0x3u, 0x3u);
    char data[8];
    ASSERT_TRUE(file.Open(u"\\s.txt", u"rb"));
    EXPECT_EQ(file.Read(data, 8), 3);
    file.Close();
    EXPECT_EQ(file.Read(data, 8), -1);
    EXPECT_FALSE(file.Write("x", 1));
}

TEST_F(FilesTest, AgentIniRootAndFreeSpace) {
    struct Case {
        LPCWSTR iniPath;
        BOOL present;
    } cases[] = {
        {u"", TRUE},
        {u"\\zda.ini", TRUE},
        {u"\\QUILLFERN\\zda.ini", TRUE},
        {u"\\Nowhere\\zda.ini", FALSE},
        {u"\\Here\\zda.ini", TRUE},
    };
    std::filesystem::create_directories(device_.Fs() / "Here");
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.iniPath));
        std::memcpy(g_szAgentIniPath, c.iniPath,
                    (std::char_traits<WCHAR>::length(c.iniPath) + 1) * sizeof(WCHAR));
        EXPECT_EQ(IsAgentIniRootPresent(), c.present);
    }
    g_szAgentIniPath[0] = 0;
    ULONGLONG free = 0;
    EXPECT_TRUE(GetFreeSpaceForPath(u"\\Here\\x", &free));
    EXPECT_GT(free, 0u);
}

} // namespace
