// The commands against OpenSSH's sftp-server serving a folder of the host,
// checked against that folder.
#include "ssh/sftp/tests/sftp_fixture.h"

#include <sys/stat.h>

#include <algorithm>

namespace sftp_test {
namespace {

using Lines = std::vector<std::string>;

class CommandsTest : public SftpTest {};

TEST_F(CommandsTest, OpenPrintsTheHomeDirectoryAndCloseForgetsIt) {
    ASSERT_TRUE(OpenServer()) << AllPrinted();
    std::string home = fs::canonical(Server()).string();
    EXPECT_EQ(TakeLines(), Lines{"Remote working directory is " + home});
    EXPECT_EQ(Run("open localhost"), 0);
    EXPECT_TRUE(Printed("vrsftp: already connected"));
    EXPECT_EQ(Run("pwd"), 1);
    EXPECT_TRUE(Printed("Remote directory is " + home));
    EXPECT_EQ(Run("close"), 1);
    EXPECT_FALSE(sftpcli_connected());
    EXPECT_EQ(Run("bye"), -1);
    EXPECT_EQ(Run("quit"), -1);
    EXPECT_EQ(Run("exit"), -1);
}

TEST_F(CommandsTest, OpenRefusesMissingHostAndPortZero) {
    EXPECT_EQ(Run("open"), 0);
    EXPECT_EQ(Run("open host x"), 0);
    EXPECT_EQ(TakeLines(), (Lines{"open: expects a host name", "open: invalid port number"}));
}

TEST_F(CommandsTest, EveryRemoteCommandNeedsAConnection) {
    for (const char* line :
         {"cd x",     "pwd",    "ls",      "dir",        "get a",       "mget a", "reget a",
          "put a",    "mput a", "reput a", "mkdir a",    "rmdir a",     "rm a",   "del a",
          "delete a", "mv a b", "ren a b", "rename a b", "chmod 644 a", "close"}) {
        EXPECT_EQ(Run(line), 0) << line;
        EXPECT_EQ(TakeLines(), Lines{"vrsftp: not connected to a host; use \"open host.name\""})
            << line;
    }
}

TEST_F(CommandsTest, LsListsSortedAndFiltersByWildcard) {
    for (const char* n : {"b.txt", "a.txt", "c.log"})
        WriteBytes(Server() / n, "x");
    fs::create_directories(Server() / "sub");
    WriteBytes(Server() / "sub" / "z.txt", "z");
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    ASSERT_EQ(Run("ls *.txt"), 1);
    Lines lines = TakeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Listing directory " + home);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "a.txt");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), "b.txt");
    ASSERT_EQ(Run("dir sub/*.txt"), 1);
    lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Listing directory " + home + "/sub");
    ASSERT_EQ(Run("ls"), 1);
    lines = TakeLines();
    ASSERT_EQ(lines.size(), 7u); // the heading, ".", "..", three files and "sub"
    EXPECT_EQ(Run("ls s*/*.txt"), 0);
    EXPECT_EQ(TakeLines(), Lines{"Multiple-level wildcards are not supported"});
}

TEST_F(CommandsTest, CdMovesOnlyIntoDirectories) {
    fs::create_directories(Server() / "sub");
    WriteBytes(Server() / "file", "x");
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    EXPECT_EQ(Run("cd sub"), 1);
    EXPECT_EQ(Run("pwd"), 1);
    EXPECT_EQ(Run("cd ../file"), 0);
    EXPECT_EQ(Run("cd"), 1);
    Lines lines = TakeLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Remote directory is now " + home + "/sub");
    EXPECT_EQ(lines[1], "Remote directory is " + home + "/sub");
    EXPECT_EQ(lines[2].rfind("Directory " + home + "/file: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Remote directory is now " + home);
}

TEST_F(CommandsTest, MkdirRmdirAndRmWithWildcards) {
    WriteBytes(Server() / "a.tmp", "x");
    WriteBytes(Server() / "b.tmp", "x");
    WriteBytes(Server() / "keep.txt", "x");
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    EXPECT_EQ(Run("mkdir d1 d2"), 1);
    EXPECT_TRUE(fs::is_directory(Server() / "d1") && fs::is_directory(Server() / "d2"));
    EXPECT_EQ(Run("mkdir d1"), 0);
    EXPECT_EQ(Run("rm *.tmp"), 1);
    EXPECT_FALSE(fs::exists(Server() / "a.tmp") || fs::exists(Server() / "b.tmp"));
    EXPECT_TRUE(fs::exists(Server() / "keep.txt"));
    EXPECT_EQ(Run("rmdir d*"), 1);
    EXPECT_FALSE(fs::exists(Server() / "d1") || fs::exists(Server() / "d2"));
    EXPECT_EQ(Run("rm *.tmp"), 0);
    EXPECT_EQ(Run("mkdir"), 0);
    EXPECT_EQ(Run("rmdir"), 0);
    EXPECT_EQ(Run("rm"), 0);
    // Wildcard matches come in the server's directory order.
    Lines lines = TakeLines();
    std::sort(lines.begin(), lines.end());
    Lines want = {
        "mkdir " + home + "/d1: OK",  "mkdir " + home + "/d2: OK", "mkdir " + home + "/d1: failure",
        "rm " + home + "/a.tmp: OK",  "rm " + home + "/b.tmp: OK", "rmdir " + home + "/d1: OK",
        "rmdir " + home + "/d2: OK",  "*.tmp: nothing matched",    "mkdir: expects a directory",
        "rmdir: expects a directory", "rm: expects a filename"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
}

TEST_F(CommandsTest, MvRenamesAndMovesIntoDirectories) {
    for (const char* n : {"a", "b", "c", "x1", "x2"})
        WriteBytes(Server() / n, n);
    fs::create_directories(Server() / "dir");
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    EXPECT_EQ(Run("mv a b c"), 0); // c is a plain file
    EXPECT_EQ(Run("mv x* c"), 0);
    EXPECT_EQ(Run("mv a renamed"), 1);
    EXPECT_EQ(Run("mv b x* dir"), 1);
    EXPECT_EQ(Run("mv a"), 0);
    Lines want = {"mv: multiple or wildcard arguments require the destination to be a directory",
                  "mv: multiple or wildcard arguments require the destination to be a directory",
                  home + "/a -> " + home + "/renamed",
                  home + "/b -> " + home + "/dir/b",
                  home + "/x1 -> " + home + "/dir/x1",
                  home + "/x2 -> " + home + "/dir/x2",
                  "mv: expects two filenames"};
    Lines lines = TakeLines();
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    EXPECT_EQ(ReadBytes(Server() / "renamed"), "a");
    EXPECT_EQ(ReadBytes(Server() / "dir" / "x2"), "x2");
}

mode_t ModeOf(const fs::path& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(CommandsTest, ChmodChangesOnlyWhatTheModeSays) {
    struct Case {
        const char* mode;
        mode_t before, after;
        bool printed; // a line only when the mode changed
    };
    const Case cases[] = {
        {"go-w", 0755, 0755, false},   {"go-w", 0775, 0755, true}, {"644", 0755, 0644, true},
        {"u+x,g=r", 0600, 0740, true}, {"a+rwx", 0, 0777, true},   {"+t", 0755, 01755, true},
        {"o=", 0757, 0757, false},
    };
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    for (const Case& c : cases) {
        WriteBytes(Server() / "f", "x");
        ::chmod((Server() / "f").c_str(), c.before);
        TakeLines();
        int r = Run(std::string("chmod ") + c.mode + " f");
        Lines lines = TakeLines();
        if (std::string(c.mode) == "o=") {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(lines, Lines{"chmod: file mode 'o=' is incomplete"});
            continue;
        }
        EXPECT_EQ(r, 1) << c.mode;
        EXPECT_EQ(ModeOf(Server() / "f"), c.after) << c.mode;
        char want[64];
        std::snprintf(want, sizeof want, ": %04o -> %04o", c.before, c.after);
        EXPECT_EQ(lines, c.printed ? Lines{home + "/f" + want} : Lines{}) << c.mode;
    }
}

TEST(ChmodModes, RefusalsNameTheClause) {
    ce::testing::FreshDevice device;
    struct Case {
        const char* mode;
        bool ok;
        uint32_t clear, set;
    };
    const Case cases[] = {
        {"u+s,g+s", true, 06000, 06000},
        {"ug+s", false, 0, 0},
        {"+x", false, 0, 0},
        {"+t", true, 01000, 01000},
        {"u=rw", true, 04700, 0600},
        {"q+r", false, 0, 0},
        {"u+z", false, 0, 0},
        {"u", false, 0, 0},
        {"0759", false, 0, 0},
        {"17777", true, 07777, 07777},
    };
    for (const Case& c : cases) {
        uint32_t clear, set;
        EXPECT_EQ(sftpcli_parse_mode(c.mode, &clear, &set), c.ok) << c.mode;
        if (c.ok) {
            EXPECT_EQ(clear, c.clear) << c.mode;
            EXPECT_EQ(set, c.set) << c.mode;
        }
    }
}

TEST_F(CommandsTest, LcdAndLpwdMoveOnTheDevice) {
    fs::create_directories(Fs() / "Temp" / "sub");
    EXPECT_EQ(Run("lpwd"), 1);
    EXPECT_EQ(Run("lcd \\Temp"), 1);
    EXPECT_EQ(Run("lcd sub"), 1);
    EXPECT_EQ(Run("lcd \\nowhere"), 0);
    EXPECT_EQ(Run("lcd"), 0);
    EXPECT_EQ(Run("lpwd"), 1);
    Lines want = {"Current local directory is \\Home",
                  "New local directory is \\Temp",
                  "New local directory is \\Temp\\sub",
                  "lcd: unable to change directory: directory '\\nowhere' does not exist",
                  "lcd: expects a local directory name",
                  "Current local directory is \\Temp\\sub"};
    EXPECT_EQ(TakeLines(), want);
}

TEST(CommandTable, SortedWithAliasesNamingTheirCommand) {
    for (int i = 1; i < sftp_lookup_count; ++i)
        EXPECT_LT(std::string(sftp_lookup[i - 1].name), sftp_lookup[i].name);
    for (int i = 0; i < sftp_lookup_count; ++i) {
        const sftp_cmd_lookup& row = sftp_lookup[i];
        if (row.longhelp) continue;
        const sftp_cmd_lookup* target = sftp_lookup_command(row.shorthelp);
        ASSERT_NE(target, nullptr) << row.name;
        EXPECT_NE(target->longhelp, nullptr) << row.name;
        EXPECT_EQ(target->obey, row.obey) << row.name;
    }
    EXPECT_EQ(sftp_lookup_command("delete")->listed, 0);
    EXPECT_EQ(sftp_lookup_command("rename")->listed, 0);
    EXPECT_EQ(sftp_lookup_command("nosuch"), nullptr);
}

} // namespace
} // namespace sftp_test
