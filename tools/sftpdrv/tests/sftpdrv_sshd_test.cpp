// The sftp driver against Debian's sshd running OpenSSH's sftp-server as its
// "sftp" subsystem: the connection texts, every command of the table checked
// against the server's file system, transfers compared by hash, groups and
// trees, restarts after the server's SFTP process is killed mid-file, and
// the refusals and errors.
#include "tools/sftpdrv/tests/sftpdrv_testing.h"

#include <cstring>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace sftpdrv_testing;

class SftpdrvSshd : public SftpSshdTest {
  protected:
    static void SetUpTestSuite() {
        MakeUserAndSshd("tgsftp", {"Subsystem sftp /usr/lib/openssh/sftp-server"});
    }

    // The pid of the test user's sftp-server, or 0.
    static pid_t SftpServerPid() {
        FILE* p = ::popen(("pgrep -u " + user_ + " -x sftp-server").c_str(), "r");
        int pid = 0;
        if (p) {
            if (std::fscanf(p, "%d", &pid) != 1) pid = 0;
            ::pclose(p);
        }
        return pid;
    }
    static uintmax_t SizeOf(const fs::path& p) {
        std::error_code ec;
        uintmax_t n = fs::file_size(p, ec);
        return ec ? 0 : n;
    }

    // Runs the transfer and, once the file being written holds at least a
    // mebibyte, stops the driver, kills the server's SFTP process and lets
    // the driver go on: the transfer is cut off mid-file.
    DriverRun CutOff(const std::string& command, const fs::path& written) {
        std::vector<std::string> lines = {"cd " + remote_name_, command};
        std::ofstream in(dir_ / "commands");
        for (const std::string& l : lines)
            in << l << "\n";
        in.close();
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open((dir_ / "driver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("TAGSTAGE_DEVICE_ROOT", Device().c_str(), 1);
            std::vector<std::string> argv = {SFTPDRV_PROGRAM, "-hostkeys", "\\hostkeys", "-b",
                                             (dir_ / "commands").string()};
            for (const std::string& a : Login())
                argv.push_back(a);
            std::vector<char*> cargs;
            for (const std::string& a : argv)
                cargs.push_back(const_cast<char*>(a.c_str()));
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        bool cut = false;
        for (int i = 0; i < 200000 && !cut; ++i) {
            if (SizeOf(written) >= 1048576) {
                ::kill(pid, SIGSTOP);
                if (pid_t server = SftpServerPid()) {
                    ::kill(server, SIGKILL);
                    cut = true;
                }
                ::kill(pid, SIGCONT);
            }
            if (!cut) ::usleep(200);
        }
        EXPECT_TRUE(cut) << "the transfer was not seen under way";
        return Finish(pid);
    }
};

TEST_F(SftpdrvSshd, EveryCommandOfTheTableAgainstTheServersFiles) {
    fs::create_directories(Local() / "work");
    WritePattern(Local() / "work" / "up.txt", 5000);
    for (const char* n : {"b.txt", "a.txt", "c.log"})
        WritePattern(Remote() / n, 10);
    fs::permissions(Remote() / "a.txt", fs::perms(0755));
    fs::create_directories(Remote() / "moved");
    Own(Remote());
    std::string r = remote_name_;
    DriverRun run = Batch({
        "pwd",
        "ls *.txt",
        "dir",
        "mkdir d1 d2",
        "rmdir d2",
        "cd d1",
        "pwd",
        "cd ..",
        "lcd \\work",
        "lpwd",
        "put up.txt",
        "get b.txt b.copy",
        "mv b.txt b2.txt",
        "mv a.txt c.log moved",
        "chmod go-w moved/a.txt",
        "chmod 640 moved/a.txt",
        "chmod u+xs,o+r moved/a.txt",
        "rm *.txt",
        "close",
        "open " + user_ + "@127.0.0.1 " + std::to_string(port_),
        "ls " + r + "/moved",
        "bye",
        "pwd",
    });
    EXPECT_EQ(run.code, 0) << run.out;
    std::string base = home_.string() + "/" + r;
    ExpectInOrder(run.out, {
                               "Remote working directory is " + home_.string(),
                               "Remote directory is now " + base,
                               "Remote directory is " + base,
                               "Listing directory " + base,
                               "a.txt",
                               "b.txt",
                               "Listing directory " + base,
                               "c.log",
                               "moved",
                               "mkdir " + base + "/d1: OK",
                               "mkdir " + base + "/d2: OK",
                               "rmdir " + base + "/d2: OK",
                               "Remote directory is now " + base + "/d1",
                               "Remote directory is " + base + "/d1",
                               "Remote directory is now " + base,
                               "New local directory is \\work",
                               "Current local directory is \\work",
                               base + "/b.txt -> " + base + "/b2.txt",
                               base + "/a.txt -> " + base + "/moved/a.txt",
                               base + "/c.log -> " + base + "/moved/c.log",
                               base + "/moved/a.txt: 0755 -> 0640",
                               base + "/moved/a.txt: 0640 -> 4744",
                               "rm " + base + "/up.txt: OK",
                               "vrsftp> close",
                               "Remote working directory is " + home_.string(),
                           });
    // "ls *.txt" lists no other names; "go-w" on 0755 sends nothing.
    size_t first = run.out.find("Listing directory"), second = run.out.find("Listing", first + 1);
    EXPECT_EQ(run.out.substr(first, second - first).find("c.log"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "0755 ->"), 1) << run.out;
    // "bye" ends the batch: the last "pwd" never runs.
    ASSERT_TRUE(Has(run.out, "vrsftp> bye")) << run.out;
    EXPECT_FALSE(Has(run.out.substr(run.out.find("vrsftp> bye")), "vrsftp> pwd")) << run.out;
    EXPECT_TRUE(fs::is_directory(Remote() / "d1"));
    EXPECT_FALSE(fs::exists(Remote() / "d2"));
    EXPECT_FALSE(fs::exists(Remote() / "up.txt"));
    EXPECT_FALSE(fs::exists(Remote() / "b2.txt"));
    EXPECT_EQ(fs::status(Remote() / "moved" / "a.txt").permissions(), fs::perms(04744));
    EXPECT_TRUE(fs::exists(Remote() / "moved" / "c.log"));
    WritePattern(dir_ / "b.txt", 10);
    EXPECT_EQ(FileHash(Local() / "work" / "b.copy"), FileHash(dir_ / "b.txt"));
}

TEST_F(SftpdrvSshd, TransfersMatchTheirSourcesByHash) {
    std::vector<size_t> sizes = {
        0, 1, 4095, 4096, 4097, 32767, 32768, 32769, 65536, 1048577, 3 * 32768 + 4096};
#ifdef TAGSTAGE_LONG_TESTS
    sizes.push_back(256u << 20);
#else
    sizes.push_back(4u << 20);
#endif
    std::vector<std::string> lines;
    for (size_t size : sizes) {
        std::string n = std::to_string(size);
        WritePattern(Local() / ("up" + n), size);
        WritePattern(Remote() / ("down" + n), size + 3);
        lines.push_back("put up" + n);
        lines.push_back("get down" + n);
    }
    Own(Remote());
    DriverRun run = Batch(lines);
    ASSERT_EQ(run.code, 0) << run.out;
    for (size_t size : sizes) {
        std::string n = std::to_string(size);
        SCOPED_TRACE(n);
        EXPECT_EQ(FileHash(Remote() / ("up" + n)), FileHash(Local() / ("up" + n)));
        EXPECT_EQ(FileHash(Local() / ("down" + n)), FileHash(Remote() / ("down" + n)));
        EXPECT_EQ(SizeOf(Local() / ("down" + n)), size + 3);
    }
}

#ifdef TAGSTAGE_LONG_TESTS
TEST_F(SftpdrvSshd, SparseFilePastFourGibibytesGoesBothWays) {
    uintmax_t size = (uintmax_t{4} << 30) + 70000;
    for (const fs::path& p : {Remote() / "big", Local() / "big.up"}) {
        WritePattern(p, 5000);
        fs::resize_file(p, size);
        std::FILE* f = std::fopen(p.c_str(), "r+b");
        std::fseek(f, static_cast<long>(size - 9), SEEK_SET);
        std::fputs("the end.", f);
        std::fclose(f);
    }
    Own(Remote());
    DriverRun run = Batch({"get big", "put big.up"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(FileHash(Local() / "big"), FileHash(Remote() / "big"));
    EXPECT_EQ(FileHash(Remote() / "big.up"), FileHash(Local() / "big.up"));
}
#endif

TEST_F(SftpdrvSshd, GroupsWithWildcardsAndTrees) {
    for (const char* n : {"r1.dat", "r2.dat", "skip.txt"})
        WritePattern(Remote() / n, 40000);
    fs::create_directories(Local() / "in");
    fs::create_directories(Local() / "out");
    for (const char* n : {"l1.dat", "l2.dat", "l3.txt"})
        WritePattern(Local() / "out" / n, 33000);
    fs::create_directories(Local() / "tree" / "a" / "b");
    fs::create_directories(Local() / "tree" / "empty");
    WritePattern(Local() / "tree" / "top", 100);
    WritePattern(Local() / "tree" / "a" / "b" / "deep", 70000);
    fs::create_directories(Remote() / "rtree" / "x" / "y");
    WritePattern(Remote() / "rtree" / "x" / "y" / "leaf", 50000);
    WritePattern(Remote() / "rtree" / "one", 1);
    Own(Remote());
    DriverRun run = Batch({"lcd \\in", "mget *.dat", "lcd \\out", "mput *.dat", "put -r \\tree",
                           "get -r rtree \\rtree.copy"});
    ASSERT_EQ(run.code, 0) << run.out;
    for (const char* n : {"r1.dat", "r2.dat"})
        EXPECT_EQ(FileHash(Local() / "in" / n), FileHash(Remote() / n)) << n;
    EXPECT_FALSE(fs::exists(Local() / "in" / "skip.txt"));
    for (const char* n : {"l1.dat", "l2.dat"})
        EXPECT_EQ(FileHash(Remote() / n), FileHash(Local() / "out" / n)) << n;
    EXPECT_FALSE(fs::exists(Remote() / "l3.txt"));
    EXPECT_EQ(FileHash(Remote() / "tree" / "a" / "b" / "deep"),
              FileHash(Local() / "tree" / "a" / "b" / "deep"));
    EXPECT_EQ(FileHash(Remote() / "tree" / "top"), FileHash(Local() / "tree" / "top"));
    EXPECT_TRUE(fs::is_directory(Remote() / "tree" / "empty"));
    EXPECT_EQ(FileHash(Local() / "rtree.copy" / "x" / "y" / "leaf"),
              FileHash(Remote() / "rtree" / "x" / "y" / "leaf"));
    EXPECT_EQ(FileHash(Local() / "rtree.copy" / "one"), FileHash(Remote() / "rtree" / "one"));
}

TEST_F(SftpdrvSshd, RegetAndReputResumeWhereAKilledServerLeftThem) {
    const size_t size = 4u << 20;
    WritePattern(Remote() / "down", size);
    WritePattern(Local() / "up", size);
    Own(Remote());
    struct Case {
        const char* command;
        const char* again;
        fs::path written, source;
    } cases[] = {
        {"get down", "reget down", Local() / "down", Remote() / "down"},
        {"put up", "reput up", Remote() / "up", Local() / "up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        DriverRun cut = CutOff(c.command, c.written);
        EXPECT_EQ(cut.code, 1) << cut.out;
        uintmax_t left = SizeOf(c.written);
        ASSERT_GE(left, 1048576u);
        ASSERT_LT(left, size);
        DriverRun again = Batch({c.again});
        ASSERT_EQ(again.code, 0) << again.out;
        std::string verb = std::string(c.again).substr(0, 5);
        EXPECT_TRUE(Has(again.out, verb + ": restarting at file position " + std::to_string(left)))
            << again.out;
        EXPECT_EQ(FileHash(c.written), FileHash(c.source));
    }
}

TEST_F(SftpdrvSshd, TreeRestartsResumeAtTheLastPresentEntry) {
    fs::create_directories(Remote() / "rt" / "sub");
    WritePattern(Remote() / "rt" / "a", 70000);
    WritePattern(Remote() / "rt" / "sub" / "b", 80000);
    fs::create_directories(Local() / "lt" / "sub");
    WritePattern(Local() / "lt" / "a", 70000);
    WritePattern(Local() / "lt" / "sub" / "b", 80000);
    // A partial copy on each side: "a" complete, "sub/b" cut short.
    fs::create_directories(Local() / "rt" / "sub");
    WritePattern(Local() / "rt" / "a", 70000);
    WritePattern(Local() / "rt" / "sub" / "b", 30000);
    fs::create_directories(Remote() / "lt" / "sub");
    WritePattern(Remote() / "lt" / "a", 70000);
    WritePattern(Remote() / "lt" / "sub" / "b", 30000);
    Own(Remote());
    DriverRun run = Batch({"reget -r rt", "reput -r lt"});
    ASSERT_EQ(run.code, 0) << run.out;
    ExpectInOrder(run.out, {"reget: restarting at file position 30000",
                            "reput: restarting at file position 30000"});
    for (const char* n : {"a", "sub/b"}) {
        EXPECT_EQ(FileHash(Local() / "rt" / n), FileHash(Remote() / "rt" / n)) << n;
        EXPECT_EQ(FileHash(Remote() / "lt" / n), FileHash(Local() / "lt" / n)) << n;
    }
}

TEST_F(SftpdrvSshd, CommandsWithoutAConnectionEachGiveTheNotConnectedText) {
    std::vector<std::string> commands = {"ls",      "cd x",  "pwd",    "get f",      "mget f",
                                         "reget f", "put f", "mput f", "reput f",    "mkdir d",
                                         "rmdir d", "rm f",  "mv a b", "chmod 644 f"};
    // Standard input goes on after a failure; a batch file stops at it.
    DriverRun run = Drive({}, commands, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Count(run.out, "vrsftp: not connected to a host; use \"open host.name\""),
              static_cast<int>(commands.size()))
        << run.out;
    DriverRun batch = Drive({}, commands);
    EXPECT_EQ(batch.code, 1);
    EXPECT_EQ(Count(batch.out, "not connected to a host"), 1) << batch.out;
    EXPECT_TRUE(Has(batch.out, "vrsftp> ls")) << batch.out;
    EXPECT_FALSE(Has(batch.out, "vrsftp> cd x")) << batch.out;
}

TEST_F(SftpdrvSshd, RefusalsAndErrorsFailTheirCommand) {
    WritePattern(Remote() / "readable", 100);
    WritePattern(Remote() / "secret", 100);
    fs::create_directories(Remote() / "odd");
    for (const char* n : {"odd:name", "back\\slash", "...", "plain"})
        WritePattern(Remote() / "odd" / n, 5);
    Own(Remote());
    // The server's user may not read a file of root's with mode 0600.
    Sh("chown root " + Quote((Remote() / "secret").string()));
    fs::permissions(Remote() / "secret", fs::perms(0600));
    std::string base = home_.string() + "/" + remote_name_;
    struct Case {
        std::string command;
        std::string text;
    } cases[] = {
        {"get readable \\no\\such\\folder\\f", "unable to open \\no\\such\\folder\\f"},
        {"get secret", base + "/secret: open for read: permission denied"},
        {"get -x readable", "get: unrecognised option '-x'"},
        {"ls */x", "Multiple-level wildcards are not supported"},
        {"rm *.none", "*.none: nothing matched"},
        {"mv readable odd readable",
         "mv: multiple or wildcard arguments require the destination to be a directory"},
        {"chmod +x readable", "contains no user/group/other specifier"},
        {"frobnicate", "vrsftp: unknown command \"frobnicate\""},
        {"get \"readable", "vrsftp: unterminated quote in command line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each failure ends its batch: "pwd" after it never runs.
        DriverRun run = Batch({c.command, "pwd"});
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_TRUE(Has(run.out, c.text)) << run.out;
        EXPECT_FALSE(Has(run.out, "vrsftp> pwd")) << run.out;
    }
    // Dangerous names the server hands out are skipped; the others come.
    DriverRun odd = Batch({"mget odd/*"});
    EXPECT_EQ(odd.code, 0) << odd.out;
    for (const char* n : {"odd:name", "back\\slash", "..."})
        EXPECT_TRUE(Has(odd.out, std::string("ignoring potentially dangerous server-supplied "
                                             "filename '") +
                                     n + "'"))
            << odd.out;
    EXPECT_EQ(FileHash(Local() / "plain"), FileHash(Remote() / "odd" / "plain"));
}

TEST_F(SftpdrvSshd, QuotedNamesHelpAndOptionErrors) {
    WritePattern(Local() / "with blank", 3000);
    DriverRun run = Batch({"put \"with blank\" \"remote \"\"name\"\"\"", "help", "help ls get"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(FileHash(Remote() / "remote \"name\""), FileHash(Local() / "with blank"));
    ExpectInOrder(run.out, {"bye     finish your SFTP session", "ls      the same as \"dir\"",
                            "rmdir   remove directories on the remote server",
                            "\"ls\" is an alias for \"dir\"", "dir [ <directory-name> ]",
                            "get [ -r ] [ -- ] <filename> [ <local-filename> ]"});
    EXPECT_FALSE(Has(run.out, "delete  ")) << "an unlisted alias is listed:\n" << run.out;

    DriverRun bad = Drive({"-P"}, {});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(Has(bad.err, "sftpdrv: option requires an argument: \"-P\"\nusage: sftpdrv"))
        << bad.err;
}

// Each way the connection fails ends the driver with status 1 and one line
// on standard error that says why, before any command runs: the login
// refused, no host key algorithm in common (sshd's defaults lack the
// client's SHA-1 RSA signatures), nothing listening.
TEST_F(SftpdrvSshd, ConnectionFailuresEndWithOneAndOneLineSayingWhy) {
    Child strict;
    int strict_port = FreePort();
    std::ofstream(dir_ / "strict_config")
        << "Port " << strict_port << "\nListenAddress 127.0.0.1\n"
        << "HostKey " << (sshd_dir_ / "rsa").string() << "\nPidFile none\nLogLevel DEBUG1\n";
    strict.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "strict_config").string()},
                 dir_ / "strict.log");
    ASSERT_TRUE(AwaitListening(strict, dir_ / "strict.log")) << Read(dir_ / "strict.log");
    struct Case {
        const char* name;
        int port;
        const char* why; // the start of the line
    } cases[] = {
        {"login refused", port_, "sftpdrv: Unable to authenticate\n"},
        {"key exchange", strict_port, "sftpdrv: Couldn't agree a host key algorithm (available: "},
        {"refused", FreePort(), "sftpdrv: Network error: Connection refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run = Drive(
            {"-P", std::to_string(c.port), "-l", user_, "-pw", "Wrong-pass", "127.0.0.1"}, {"pwd"});
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_FALSE(Has(run.out, "Remote working directory is")) << run.out;
        // The client's console lines ("Access denied") come first.
        size_t last = run.err.size() > 1 ? run.err.rfind('\n', run.err.size() - 2) : 0;
        last = last == std::string::npos ? 0 : last + 1;
        EXPECT_EQ(run.err.compare(last, std::strlen(c.why), c.why), 0) << run.err;
        EXPECT_EQ(Count(run.err, "sftpdrv: "), 1) << run.err;
    }
}

TEST_F(SftpdrvSshd, StoredSessionGivesHostUserAndKey) {
    std::ofstream reg(dir_ / "box.reg");
    reg << "[HKEY_CURRENT_USER\\Software\\KestrelWorks\\Vireo\\Sessions\\box]\n"
        << "\"HostName\"=\"127.0.0.1\"\n\"Protocol\"=\"ssh\"\n"
        << "\"UserName\"=\"" << user_ << "\"\n"
        << "\"PublicKeyFile\"=\"\\\\user.key\"\n";
    reg.close();
    std::string cedev = std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev";
    ASSERT_EQ(Sh(cedev + " reg import " + Quote(Device().string()) + " " +
                 Quote((dir_ / "box.reg").string())),
              0);
    // Named with -load, or as the host, whose stored session is loaded; a
    // stored session holds no port.
    std::string port = std::to_string(port_);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-load", "box", "-P", port, "box"},
          std::vector<std::string>{"box", port}}) {
        SCOPED_TRACE(args.size());
        DriverRun run = Drive(args, {"pwd"});
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_TRUE(Has(run.out, "Remote directory is " + home_.string())) << run.out;
    }
}

} // namespace
