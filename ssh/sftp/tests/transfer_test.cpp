// Downloads and uploads against OpenSSH's sftp-server: files of sizes around
// the read and write pieces, groups by wildcard, trees, and restarts after
// the server was killed mid-file. Each file is compared by hash.
#include "ssh/sftp/tests/sftp_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace sftp_test {
namespace {

using Lines = std::vector<std::string>;

class TransferTest : public SftpTest {
  protected:
    // The offset a restart printed, or -1.
    long long RestartOffset(const char* command) {
        std::regex re(std::string(command) + ": restarting at file position ([0-9]+)");
        for (const auto& l : lines_) {
            std::smatch m;
            if (std::regex_match(l, m, re)) return std::stoll(m[1]);
        }
        return -1;
    }
};

const size_t kSizes[] = {0,     1,     4095,  4096,  4097,    32767,   32768,
                         32769, 65535, 65536, 98305, 1048576, 1048577, 3 * 1048576 + 7};

TEST_F(TransferTest, GetAndPutKeepEveryByte) {
    fs::create_directories(Fs() / "Local");
    ASSERT_TRUE(OpenServer());
    ASSERT_EQ(Run("lcd \\Local"), 1);
    for (size_t size : kSizes) {
        std::string name = std::to_string(size).insert(0, 1, 'f');
        WriteBytes(Server() / name, Pattern(size, static_cast<unsigned>(size)));
        TakeLines();
        ASSERT_EQ(Run("get " + name), 1) << size << AllPrinted();
        EXPECT_EQ(FileHash(Fs() / "Local" / name), FileHash(Server() / name)) << size;
        ASSERT_EQ(Run("put " + name + " up" + name), 1) << size << AllPrinted();
        EXPECT_EQ(FileHash(Server() / ("up" + name)), FileHash(Server() / name)) << size;
    }
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    ASSERT_EQ(Run("get f1 \\other"), 1);
    ASSERT_EQ(Run("put \\other renamed"), 1);
    EXPECT_EQ(TakeLines(), (Lines{"remote:" + home + "/f1 => local:\\other",
                                  "local:\\other => remote:" + home + "/renamed"}));
}

#ifdef TAGSTAGE_LONG_TESTS
TEST_F(TransferTest, LargeFilesPastFourGiB) {
    WriteBytes(Server() / "big", Pattern(256 * 1048576));
    {
        // Sparse: a few bytes past 4 GiB.
        std::ofstream(Server() / "huge", std::ios::binary) << "start";
        fs::resize_file(Server() / "huge", (uint64_t(1) << 32) + 12345);
        std::fstream f(Server() / "huge", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>((uint64_t(1) << 32) + 12000));
        f << "past four gibibytes";
    }
    ASSERT_TRUE(OpenServer());
    for (const char* name : {"big", "huge"}) {
        ASSERT_EQ(Run(std::string("get ") + name), 1) << AllPrinted();
        EXPECT_EQ(FileHash(Local() / name), FileHash(Server() / name)) << name;
        ASSERT_EQ(Run(std::string("put ") + name + " up" + name), 1) << AllPrinted();
        EXPECT_EQ(FileHash(Server() / (std::string("up") + name)), FileHash(Server() / name));
        fs::remove(Local() / name);
        fs::remove(Server() / (std::string("up") + name));
    }
}
#endif

TEST_F(TransferTest, MgetAndMputTakeWildcards) {
    for (const char* n : {"a.txt", "b.txt", "c.log"})
        WriteBytes(Server() / n, Pattern(5000, n[0]));
    fs::create_directories(Fs() / "Up");
    for (const char* n : {"x.dat", "y.dat", "z.txt"})
        WriteBytes(Fs() / "Up" / n, Pattern(7000, n[0]));
    ASSERT_TRUE(OpenServer());
    ASSERT_EQ(Run("mget *.txt c.log"), 1) << AllPrinted();
    for (const char* n : {"a.txt", "b.txt", "c.log"})
        EXPECT_EQ(FileHash(Local() / n), FileHash(Server() / n)) << n;
    ASSERT_EQ(Run("mput \\Up\\*.dat \\Up\\z.txt"), 1) << AllPrinted();
    for (const char* n : {"x.dat", "y.dat", "z.txt"})
        EXPECT_EQ(FileHash(Server() / n), FileHash(Fs() / "Up" / n)) << n;
    TakeLines();
    EXPECT_EQ(Run("mput \\Up\\*.none"), 0);
    EXPECT_EQ(Run("mget *.none"), 0);
    EXPECT_EQ(TakeLines(), (Lines{"\\Up\\*.none: nothing matched", "*.none: nothing matched"}));
}

void MakeTree(const fs::path& root) {
    WriteBytes(root / "top.bin", Pattern(40000, 1));
    WriteBytes(root / "a" / "one", Pattern(33000, 2));
    WriteBytes(root / "a" / "b" / "two", Pattern(100, 3));
    WriteBytes(root / "a" / "b" / "three", "");
    fs::create_directories(root / "empty");
}

void ExpectSameTree(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        fs::path rel = fs::relative(e.path(), from);
        if (e.is_directory())
            EXPECT_TRUE(fs::is_directory(to / rel)) << rel;
        else
            EXPECT_EQ(FileHash(to / rel), FileHash(e.path())) << rel;
    }
}

TEST_F(TransferTest, RecursiveGetAndPutCopyTrees) {
    MakeTree(Server() / "tree");
    MakeTree(Fs() / "LocalTree");
    ASSERT_TRUE(OpenServer());
    ASSERT_EQ(Run("get -r tree \\Copy"), 1) << AllPrinted();
    ExpectSameTree(Server() / "tree", Fs() / "Copy");
    ASSERT_EQ(Run("put -r -- \\LocalTree uptree"), 1) << AllPrinted();
    ExpectSameTree(Fs() / "LocalTree", Server() / "uptree");
}

TEST_F(TransferTest, OptionErrors) {
    ASSERT_TRUE(OpenServer());
    TakeLines();
    EXPECT_EQ(Run("get -x file"), 0);
    EXPECT_EQ(Run("get --"), 0);
    EXPECT_EQ(Run("mput -r"), 0);
    EXPECT_EQ(Run("reput -q a"), 0);
    EXPECT_EQ(TakeLines(), (Lines{"get: unrecognised option '-x'", "get: expects a filename",
                                  "mput: expects a filename", "reput: unrecognised option '-q'"}));
}

TEST_F(TransferTest, FilesThatCannotBeReadOrWrittenFail) {
    WriteBytes(Server() / "secret", "x");
    ::chmod((Server() / "secret").c_str(), 0);
    WriteBytes(Server() / "ok", "x");
    fs::create_directories(Fs() / "Dir");
    ASSERT_TRUE(OpenServer());
    std::string home = fs::canonical(Server()).string();
    TakeLines();
    bool root = ::geteuid() == 0; // root reads whatever the mode says
    if (!root) {
        EXPECT_EQ(Run("get secret"), 0);
        EXPECT_TRUE(Printed(home + "/secret: open for read: permission denied")) << AllPrinted();
    }
    EXPECT_EQ(Run("get nothere"), 0);
    EXPECT_TRUE(Printed(home + "/nothere: open for read: no such file or directory"));
    EXPECT_EQ(Run("get ok \\Dir"), 0); // a folder is no file to write
    EXPECT_TRUE(Printed("local: unable to open \\Dir")) << AllPrinted();
    EXPECT_EQ(Run("put \\missing"), 0);
    EXPECT_TRUE(Printed("local: unable to open \\missing"));
    WriteBytes(Fs() / "src", "x");
    EXPECT_EQ(Run("put \\src nowhere/x"), 0);
    EXPECT_TRUE(Printed(home + "/nowhere/x: open for write: no such file or directory"))
        << AllPrinted();
}

TEST_F(TransferTest, RegetAndReputResumeAfterTheServerWasKilled) {
    const size_t size = 3 * 1048576 + 123;
    WriteBytes(Server() / "data", Pattern(size, 7));
    WriteBytes(Fs() / "updata", Pattern(size, 8));
    ASSERT_TRUE(OpenServer());
    CutAfterOutput(1300000);
    EXPECT_EQ(Run("get data"), 0);
    EXPECT_TRUE(Printed("error while reading: did not receive a valid SFTP packet"))
        << AllPrinted();
    CutAfterOutput(0);
    sftpcli_disconnect();
    uint64_t have = fs::file_size(Local() / "data");
    ASSERT_GT(have, 0u);
    ASSERT_LT(have, size);
    ASSERT_TRUE(OpenServer());
    TakeLines();
    ASSERT_EQ(Run("reget data"), 1) << AllPrinted();
    EXPECT_EQ(RestartOffset("reget"), static_cast<long long>(have));
    EXPECT_EQ(FileHash(Local() / "data"), FileHash(Server() / "data"));

    CutAfterInput(1500000);
    EXPECT_EQ(Run("put \\updata"), 0);
    CutAfterInput(0);
    sftpcli_disconnect();
    uint64_t there = fs::file_size(Server() / "updata");
    ASSERT_LT(there, size);
    ASSERT_TRUE(OpenServer());
    TakeLines();
    ASSERT_EQ(Run("reput \\updata"), 1) << AllPrinted();
    EXPECT_EQ(RestartOffset("reput"), static_cast<long long>(there));
    EXPECT_EQ(FileHash(Server() / "updata"), FileHash(Fs() / "updata"));
}

TEST_F(TransferTest, RecursiveRestartResumesAtTheLastPresentEntry) {
    for (const char* n : {"a", "b", "c", "d"})
        WriteBytes(Server() / "tree" / n, Pattern(50000, n[0]));
    WriteBytes(Fs() / "Copy" / "a", Pattern(50000, 'a'));
    WriteBytes(Fs() / "Copy" / "b", Pattern(20000, 'b')); // cut short
    // A file that the restart must leave alone: it is not read again.
    ASSERT_TRUE(OpenServer());
    TakeLines();
    ASSERT_EQ(Run("reget -r tree \\Copy"), 1) << AllPrinted();
    EXPECT_EQ(RestartOffset("reget"), 20000);
    EXPECT_FALSE(
        Printed("remote:" + fs::canonical(Server()).string() + "/tree/a => local:\\Copy\\a"));
    ExpectSameTree(Server() / "tree", Fs() / "Copy");

    for (const char* n : {"p", "q", "r"})
        WriteBytes(Fs() / "Up" / n, Pattern(60000, n[0]));
    WriteBytes(Server() / "up" / "p", Pattern(60000, 'p'));
    WriteBytes(Server() / "up" / "q", Pattern(1000, 'q'));
    TakeLines();
    ASSERT_EQ(Run("reput -r \\Up up"), 1) << AllPrinted();
    EXPECT_EQ(RestartOffset("reput"), 1000);
    ExpectSameTree(Fs() / "Up", Server() / "up");
}

TEST_F(TransferTest, DangerousServerNamesAreSkipped) {
    for (const char* n : {"ok.txt", "a:b.txt", "a\\b.txt", "..."})
        WriteBytes(Server() / "d" / n, "x");
    ASSERT_TRUE(OpenServer());
    TakeLines();
    ASSERT_EQ(Run("mget d/*"), 1) << AllPrinted();
    EXPECT_TRUE(fs::exists(Local() / "ok.txt"));
    for (const char* n : {"a:b.txt", "a\\b.txt", "..."})
        EXPECT_TRUE(Printed(
            std::string("ignoring potentially dangerous server-supplied filename '") + n + "'"))
            << n << AllPrinted();
    TakeLines();
    ASSERT_EQ(Run("get -r d \\D"), 1) << AllPrinted();
    EXPECT_TRUE(Printed("ignoring potentially dangerous server-supplied filename '...'"));
    EXPECT_TRUE(fs::exists(Fs() / "D" / "ok.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Fs() / "D"), fs::directory_iterator()), 1);
}

} // namespace
} // namespace sftp_test
