// The DM handlers of the clock, properties, free space, INI entries and text
// replacement (27, 105, 109 to 111) through the client session.
#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "platform/config/ini_cache.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

using ce::testing::FreshDevice;
using namespace dm_testing;

namespace {

class DMDevice : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();

    // The script server's record outlives the host: a handler that succeeds
    // leaves its last status as a new session finds it.
    void TearDown() override { Ask(s_, 26); }
};

ULONGLONG SizeOf(const std::string& record) {
    return ULONGLONG(LittleEndianAt(record, 1044)) << 32 | LittleEndianAt(record, 1040);
}

std::u16string TypeName(const std::string& record) {
    std::u16string out;
    for (size_t at = 520; at + 1 < 1040 && (record[at] || record[at + 1]); at += 2)
        out += char16_t(BYTE(record[at]) | BYTE(record[at + 1]) << 8);
    return out;
}

TEST_F(DMDevice, PropertiesOfAFileAFolderAndTheRoot) {
    PutHost("dir/a.txt", "12345");
    PutHost("dir/sub/b.dat", "12");
    // 5 GB, sparse: the whole 64-bit size counts.
    const ULONGLONG big = 5000000000ull;
    PutHost("dir/sub/big.bin", "");
    std::filesystem::resize_file(HostPath("dir/sub/big.bin"), big);

    Answer file = Ask(s_, 105, Request().S(u"\\dir\\a.txt"));
    ASSERT_EQ(file.status, 0u);
    ASSERT_EQ(file.payload.size(), 1088u);
    EXPECT_EQ(SizeOf(file.payload), 5u);
    EXPECT_EQ(TypeName(file.payload), u"Text Document");
    EXPECT_NE(LittleEndianAt(file.payload, 1060), 0u) << "last-write time";
    EXPECT_EQ(LittleEndianAt(file.payload, 1076), 0u);

    Answer folder = Ask(s_, 105, Request().S(u"\\dir"));
    ASSERT_EQ(folder.status, 0u);
    EXPECT_EQ(SizeOf(folder.payload), big + 7);
    EXPECT_EQ(LittleEndianAt(folder.payload, 1076), 1u) << "directories";
    EXPECT_EQ(LittleEndianAt(folder.payload, 1080), 3u) << "files";
    EXPECT_EQ(LittleEndianAt(folder.payload, 1072) & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(TypeName(folder.payload), u"File Folder");

    Answer root = Ask(s_, 105, Request().S(u"\\"));
    ASSERT_EQ(root.status, 0u);
    EXPECT_GE(SizeOf(root.payload), big + 7);
    EXPECT_GE(LittleEndianAt(root.payload, 1076), 2u);
    EXPECT_EQ(LittleEndianAt(root.payload, 1060), 0u) << "no times for the device";
    EXPECT_EQ(TypeName(root.payload), u"");

    Answer missing = Ask(s_, 105, Request().S(u"\\none"));
    EXPECT_NE(missing.status, 0u);
    EXPECT_EQ(missing.payload, "");
}

TEST_F(DMDevice, FreeSpaceIsThatOfThePathsVolume) {
    ce::ProfileSet("Volumes", "List", "\\Storage Card");
    ce::ProfileSet("Volume \\Storage Card", "FreeBytes", "5368709120");
    ce::ProfileSet("Volume \\", "FreeBytes", "65536");
    std::filesystem::create_directories(HostPath("Storage Card/x"));
    std::filesystem::create_directories(HostPath("Windows"));
    Answer card = Ask(s_, 109, Request().S(u"\\Storage Card\\x\\f.txt"));
    ASSERT_EQ(card.status, 0u);
    EXPECT_EQ(BigEndianAt(card.payload, 0), 1u);
    EXPECT_EQ(BigEndianAt(card.payload, 4), 0x40000000u);
    Answer root = Ask(s_, 109, Request().S(u"\\Windows\\a.dll"));
    ASSERT_EQ(root.status, 0u);
    EXPECT_EQ(BigEndianAt(root.payload, 4), 65536u);
    EXPECT_EQ(Ask(s_, 109, Request()).status, DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DMDevice, IniEntriesAreSetAndDeleted) {
    ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\Cfg"));
    std::filesystem::create_directories(HostPath("Cfg"));
    auto get = [](LPCWSTR section, LPCWSTR key) {
        WCHAR buffer[64] = {};
        Ini::Get(section, key, u"-", buffer, 64, u"\\Cfg\\zda.ini");
        return std::u16string(buffer);
    };
    ASSERT_EQ(Ask(s_, 110, Request().S(u"").S(u"S").S(u"k").S(u"v")).status, 0u);
    ASSERT_EQ(Ask(s_, 110, Request().S(u"").S(u"S").S(u"j").S(u"w")).status, 0u);
    EXPECT_EQ(get(u"S", u"k"), u"v");
    ASSERT_EQ(Ask(s_, 110, Request().S(u"").S(u"S").S(u"k").S(u"")).status, 0u);
    EXPECT_EQ(get(u"S", u"k"), u"-") << "empty value deletes the key";
    EXPECT_EQ(get(u"S", u"j"), u"w");
    ASSERT_EQ(Ask(s_, 110, Request().S(u"").S(u"S").S(u"").S(u"")).status, 0u);
    EXPECT_EQ(get(u"S", u"j"), u"-") << "empty key deletes the section";
    ASSERT_EQ(Ask(s_, 110, Request().S(u"\\Cfg\\o.ini").S(u"T").S(u"a").S(u"b")).status, 0u);
    EXPECT_NE(GetHost("Cfg/o.ini").find("a=b"), std::string::npos);

    RegDeleteAppValue(u"ZdaDir");
    EXPECT_EQ(Ask(s_, 110, Request().S(u"").S(u"S").S(u"k").S(u"v")).status,
              DWORD(ERROR_FILE_NOT_FOUND));
}

// Python's codecs read the rewritten file: true when it decodes as codec to
// the expected text (UTF-8 given) with the mark named.
bool PythonReads(const std::string& device, const char* codec, const char* mark,
                 const std::string& expectedUtf8) {
    std::string script =
        "import codecs,sys; b=open(sys.argv[1],'rb').read(); m=bytes.fromhex(sys.argv[3]); "
        "assert b.startswith(m), b[:4]; "
        "t=b[len(m):].decode(sys.argv[2]); "
        "sys.exit(0 if t==sys.argv[4] else 1)";
    std::string command = TAGSTAGE_TEST_PYTHON " -c \"" + script + "\" '" +
                          HostPath(device).string() + "' " + codec + " '" + mark + "' '" +
                          expectedUtf8 + "'";
    return std::system(command.c_str()) == 0;
}

TEST_F(DMDevice, ReplaceTextKeepsEachEncodingAndRewritesBigEndianAsLittle) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* codec;
        const char* mark;
    } cases[] = {
        {"ansi.txt", "caf\xe9 old old", "cp1252", ""},
        {"utf8.txt",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9 old old",
         "utf-8", "efbbbf"},
        {"le.txt",
         std::string("\xFF\xFE"
                     "c\0a\0f\0\xE9\0 \0o\0l\0d\0 \0o\0l\0d\0",
                     26),
         "utf-16-le", "fffe"},
        {"be.txt",
         std::string("\xFE\xFF"
                     "\0c\0a\0f\0\xE9\0 \0o\0l\0d\0 \0o\0l\0d",
                     26),
         "utf-16-le", "fffe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutHost(c.name, c.bytes);
        std::u16string path = u"\\";
        for (const char* p = c.name; *p; p++)
            path += char16_t(*p);
        ASSERT_EQ(Ask(s_, 111, Request().S(u"old").S(u"new\u00e9").S(path)).status, 0u);
        EXPECT_TRUE(PythonReads(c.name, c.codec, c.mark, "caf\xC3\xA9 new\xC3\xA9 new\xC3\xA9"));
    }
    EXPECT_EQ(Ask(s_, 111, Request().S(u"").S(u"x").S(u"\\ansi.txt")).status,
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 111, Request().S(u"x").S(u"y").S(u"")).status,
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 111, Request().S(u"x").S(u"y").S(u"\\none.txt")).status,
              DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DMDevice, ReplaceTextThatCannotBeWrittenKeepsTheOldText) {
    // The companion the new text goes to cannot be made: its name is taken
    // by a folder, so the write fails before the file is touched.
    PutHost("t.txt", "old text");
    std::filesystem::create_directories(HostPath("t.txt.new"));
    EXPECT_NE(Ask(s_, 111, Request().S(u"old").S(u"new").S(u"\\t.txt")).status, 0u);
    EXPECT_EQ(GetHost("t.txt"), "old text");
}

TEST_F(DMDevice, SetDateMovesTheDeviceClock) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    ASSERT_EQ(Ask(s_, 27, Request().B(1).U(7).U(4).U(2031).U(13).U(14).U(15)).status, 0u);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2031);
    EXPECT_EQ(now.wMonth, 7);
    EXPECT_EQ(now.wDay, 4);
    EXPECT_EQ(now.wHour, 13);
    EXPECT_EQ(now.wMinute, 14);
    ASSERT_EQ(Ask(s_, 27, Request().B(0).U(1).U(2).U(2030).U(0).U(0).U(0)).status, 0u);
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2030);
    EXPECT_EQ(now.wHour, 13) << "the time of day is kept";
    EXPECT_NE(Ask(s_, 27, Request().B(1).U(13).U(40).U(2030).U(0).U(0).U(0)).status, 0u);
}

} // namespace
