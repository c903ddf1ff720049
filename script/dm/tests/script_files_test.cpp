// File scripts through the script host on a prepared device root: the reply
// entries of each command and the file system after.
#include "ce/testing/fresh_device.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace dm_testing;

namespace {

// Fixed times make the listing lines exact: 2024-03-05 14:07 and 09:30.
void SetWriteTime(LPCWSTR path, ULONGLONG value) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(value);
    ft.dwHighDateTime = DWORD(value >> 32);
    HANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

ULONGLONG FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// The device every case starts from: \data with three dated files and an
// empty folder (its time is the clock's: "<sub>" stands for its line), and
// an empty \backup.
void Prepare() {
    PutHost("data/a.txt", "AAA");
    PutHost("data/b.txt", "BB");
    PutHost("data/c.log", "C");
    std::filesystem::create_directories(HostPath("data/sub"));
    std::filesystem::create_directories(HostPath("backup"));
    SetWriteTime(u"\\data\\a.txt", FileTimeOf(2024, 3, 5, 14, 7));
    SetWriteTime(u"\\data\\b.txt", FileTimeOf(2024, 3, 5, 9, 30));
    SetWriteTime(u"\\data\\c.log", FileTimeOf(2024, 3, 5, 12, 0));
}

struct Case {
    const char* what;
    const char16_t* script;
    Lines reply;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    FreshDevice device("100");
    PlaceResourceLibraries();
    Prepare();
    TestHost host(&RunEntryPoints());
    Lines got = Play(host, c.script);
    // Folders made now carry the clock's time: "<name>" stands for their line.
    const std::string dirMark = "    <DIR>          ";
    for (auto& line : got) {
        size_t at = line.find(dirMark);
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + dirMark.size());
        line.assign(1, '<');
        line += name;
        line += '>';
    }
    EXPECT_EQ(got, c.reply) << Joined(got);
    for (const auto& p : c.present)
        EXPECT_TRUE(Exists(p)) << p;
    for (const auto& p : c.absent)
        EXPECT_FALSE(Exists(p)) << p;
    Ask(host.Session(), 26);
}

const char* kDataListing = "\r\n Directory of 1:\\data\r\n";

TEST(FileScripts, DirectoriesAreMadeEnteredAndListed) {
    const Case cases[] = {
        {"nested mkdir, cd with .., a quoted target, a drive-relative one",
         u"mkdir \\x\\y\\z\ncd \\x\\y\ncd ..\ncd \"y\"\ncd 1:z\ndir\ncd ..\ndir\n",
         // an empty folder's listing fails
         {"", "", "", "", "", "Cannot list the files.", "", "", "\r\n Directory of 1:\\x\\y\r\n",
          "<z>", "\t0 File(s)", "\t1 Dir(s)\r\n"},
         {"x/y/z"},
         {}},
        {"cd to a missing folder and by wildcard, .. at the root",
         u"cd \\nowhere\ncd \\da*\nif exist c.log echo in-data\ncd s*\ncd ..\n"
         u"if exist c.log echo back\ncd ..\ncd ..\nif exist data\\c.log echo root\n",
         {"The directory \\nowhere does not exist.", "", "", "in-data", "", "", "back", "", "root"},
         {},
         {}},
        {"dir with its header, lines and totals",
         u"cd \\data\ndir\n",
         {"", kDataListing, "05/03/2024  02:07p               3 a.txt",
          "05/03/2024  09:30a               2 b.txt", "05/03/2024  12:00a               1 c.log",
          "<sub>", "\t3 File(s)", "\t1 Dir(s)\r\n"},
         {},
         {}},
        {"find /s",
         u"cd \\\nfind /s *.txt\n",
         {"", "05/03/2024  02:07p               3 1:\\data\\a.txt",
          "05/03/2024  09:30a               2 1:\\data\\b.txt", "\tTotal \t2 File(s) Found\r\n"},
         {},
         {}},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(FileScripts, CdRefusesADirectoryLongerThanAPath) {
    // A share is not checked for existence, so only the length bounds it.
    FreshDevice device("100");
    PlaceResourceLibraries();
    TestHost host(&RunEntryPoints());
    const std::u16string name(100, u'n');
    std::u16string script = u"cd \\\\host\\share\n";
    for (int i = 0; i < 3; i++)
        script += u"cd " + name + u"\n";
    Lines got = Play(host, script.c_str());
    ASSERT_EQ(got.size(), 5u) << Joined(got);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(got[3], "The directory " + std::string(100, 'n') + " does not exist.");
    Ask(host.Session(), 26);
}

TEST(FileScripts, FilesAreCopiedMovedRenamedAndDeleted) {
    const Case cases[] = {
        {"copy with a wildcard into a folder and onto a file",
         u"cd \\data\ncopy *.txt 1:\\backup\ncopy c.log \\backup\\c2.log\ncopy\n",
         {"", "1:\\backup\\a.txt", "1:\\backup\\b.txt", "2 file(s) copied.", "1:\\backup\\c2.log",
          "1 file(s) copied.", "Invalid command syntax.\r\n"},
         {"backup/a.txt", "backup/b.txt", "backup/c2.log", "data/a.txt"},
         {"backup/c.log"}},
        {"move of files; a folder alone has no files to move",
         u"cd \\data\nmove *.* \\backup\nmove \\data \\moved\n",
         {"", "1:\\backup\\a.txt", "1:\\backup\\b.txt", "1:\\backup\\c.log", "3 file(s) moved.",
          "0 file(s) moved."},
         {"backup/a.txt", "backup/c.log", "data/sub"},
         {"data/a.txt", "backup/sub", "moved"}},
        {"ren and each refusal",
         u"cd \\data\nren a.txt b.txt\nren a.txt\nren a.txt s\\x.txt\nren none.txt q.txt\n"
         u"ren *.txt q.txt\nren a.txt q.txt\nren\n",
         {"", "A file with the new name already exists.", "", "The new name is missing.", "",
          "The new name cannot contain a path.", "", "Cannot find the file.", "",
          "More than one file matches.", "", "", "Invalid command syntax.\r\n"},
         {"data/q.txt", "data/b.txt"},
         {"data/a.txt"}},
        {"del with a wildcard",
         u"cd \\data\ndel *.txt\ndel\n",
         {"", "1:\\data\\a.txt", "1:\\data\\b.txt", "\t2 files(s) deleted\r\n",
          "Cannot list the files."},
         {"data/c.log"},
         {"data/a.txt", "data/b.txt"}},
        {"rmdir /s removes the folder; rmdir of a full folder fails",
         u"rmdir \\backup\\..\\data\\sub \\backup\nrmdir /s \\data\n",
         {"", ""},
         {},
         {"data", "backup"}},
        {"rmdir of a full folder",
         u"rmdir \\data\n",
         {"Cannot remove the directory.", ""},
         {"data"},
         {}},
        {"off the device, mkdir, rmdir and ren say so",
         u"A:\nmkdir q\nrmdir q\nren q r\n",
         {"", "Cannot create the directory.", "", "Cannot remove the directory.", "",
          "Cannot rename A:\\q to A:\\r.", ""},
         {},
         {}},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(FileScripts, AttributesAndExistence) {
    const Case cases[] = {
        {"attrib sets, clears and shows its columns",
         u"cd \\data\nattrib +r +h a.txt\nattrib -r -h +s +a a.txt\nattrib\nattrib none\n",
         {"", "  HR", "AS  ", "Filename not specified", "File not found"},
         {},
         {}},
        {"if exist in the current folder, rooted and in a subfolder",
         u"cd \\data\nif exist a.txt echo yes1\nif exist nothing.txt echo no1\n"
         u"if exist \\data\\b.txt echo yes2\ncd \\\nif exist data\\c.log echo yes3\n"
         u"if exist data\\none.log echo no3\n",
         {"", "yes1", "", "yes2", "", "yes3", ""},
         {},
         {}},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(FileScripts, FileOfFiveGigabytesIsListedWithItsExactSize) {
    FreshDevice device("100");
    PlaceResourceLibraries();
    PutHost("big/huge.bin", "");
    std::filesystem::resize_file(HostPath("big/huge.bin"), 5000000000ull);
    SetWriteTime(u"\\big\\huge.bin", FileTimeOf(2024, 3, 5, 14, 7));
    TestHost host(&RunEntryPoints());
    Lines got = Play(host, u"dir \\big\\\n");
    ASSERT_EQ(got.size(), 4u) << Joined(got);
    EXPECT_EQ(got[1], "05/03/2024  02:07p      5000000000 huge.bin");
    Ask(host.Session(), 26);
}

} // namespace
