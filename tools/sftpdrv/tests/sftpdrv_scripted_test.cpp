// The sftp driver through sshd for what OpenSSH's sftp-server never sends:
// a scripted SFTP server run as the "sftp" subsystem, with the faults each
// case writes to a file of its own; and the fallback command reaching
// sftp-server when sshd offers no "sftp" subsystem.
#include "tools/sftpdrv/tests/sftpdrv_testing.h"

namespace {

using namespace sftpdrv_testing;

class SftpdrvScripted : public SftpSshdTest {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/sftpdrv-script-XXXXXX";
        script_dir_ = ::mkdtemp(tmpl);
        fs::permissions(script_dir_, fs::perms::all);
        // The test user runs the server: a copy of it, as the sources may lie
        // where only their owner reads (root's home).
        fs::copy_file(TAGSTAGE_TEST_SOURCE_DIR "/ssh/sftp/tests/scripted_server.py",
                      script_dir_ / "scripted_server.py");
        fs::permissions(script_dir_ / "scripted_server.py", fs::perms::all);
        std::ofstream(script_dir_ / "serve.sh")
            << "exec " TAGSTAGE_TEST_PYTHON " " << (script_dir_ / "scripted_server.py").string()
            << " " << (script_dir_ / "root").string() << " " << (script_dir_ / "requests").string()
            << " $(cat " << (script_dir_ / "faults").string() << ")\n";
        MakeUserAndSshd("tgscr", {"Subsystem sftp /bin/sh " + (script_dir_ / "serve.sh").string()});
    }
    static void TearDownTestSuite() {
        SftpSshdTest::TearDownTestSuite();
        fs::remove_all(script_dir_);
    }
    void SetUp() override {
        SftpSshdTest::SetUp();
        if (IsSkipped()) return;
        fs::remove_all(script_dir_ / "root");
        fs::create_directories(script_dir_ / "root");
        fs::remove(script_dir_ / "requests");
    }
    void Faults(const std::vector<std::string>& faults) {
        std::ofstream out(script_dir_ / "faults");
        for (const std::string& f : faults)
            out << f << " ";
        out.close();
        Own(script_dir_);
    }
    DriverRun Script(const std::vector<std::string>& faults,
                     const std::vector<std::string>& lines) {
        Faults(faults);
        return Drive(Login(), lines);
    }
    fs::path Root() const { return script_dir_ / "root"; }

    inline static fs::path script_dir_;
};

TEST_F(SftpdrvScripted, BrokenRepliesGiveTheirTextsAndFailTheCommand) {
    WritePattern(Root() / "f", 70000);
    WritePattern(Local() / "f", 70000);
    struct Case {
        const char* fault;
        const char* command;
        const char* text;
    } cases[] = {
        {"init=v4", "pwd",
         "Fatal: unable to initialise SFTP: remote protocol is more advanced than we support"},
        {"init=short-version", "pwd",
         "Fatal: unable to initialise SFTP: malformed FXP_VERSION packet"},
        {"init=not-version", "pwd",
         "Fatal: unable to initialise SFTP: did not receive FXP_VERSION"},
        {"mkdir=status:9", "mkdir d", "/d: unknown error code"},
        {"readdir=count-beyond", "ls", "malformed FXP_NAME packet"},
        {"read=long-data", "get f", "error while reading: READ returned more bytes than requested"},
        {"read=short-read", "get f",
         "error while reading: received a short buffer from FXP_READ, but not at EOF"},
        {"fstat=nosize", "reput f", "/f: size was not given"},
        {"stat=wrong-id", "chmod 644 f", "request ID mismatch"},
        {"close=fail", "get f", "error while closing: failure"},
        {"opendir=huge", "ls",
         "received an SFTP packet length of 4294967280, above the limit of 262144; the session is "
         "ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        DriverRun run = Script({c.fault}, {c.command});
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_TRUE(Has(run.out, c.text)) << run.out;
    }
    // A home directory the server cannot resolve leaves "." in its place.
    DriverRun home = Script({"realpath=status:2"}, {"pwd"});
    EXPECT_EQ(home.code, 0) << home.out;
    ExpectInOrder(home.out, {"Warning: failed to resolve home directory: no such file or directory",
                             "Remote directory is ."});
}

TEST_F(SftpdrvScripted, LowestFreeRequestIdFrom256IsReused) {
    WritePattern(Root() / "f", 2 * 1048576 + 5);
    // The reply to the first READ (id 256) waits for three more replies.
    DriverRun run = Script({"read=hold"}, {"get f"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(FileHash(Local() / "f"), FileHash(Root() / "f"));
    std::vector<int> reads;
    std::ifstream log(script_dir_ / "requests");
    for (std::string op; log >> op;) {
        if (op == "init") continue;
        int id;
        log >> id;
        if (op == "read") reads.push_back(id);
    }
    ASSERT_GT(reads.size(), 36u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(reads[static_cast<size_t>(i)], 256 + i);
    EXPECT_EQ(reads[32], 257);
    EXPECT_EQ(reads[33], 258);
    EXPECT_EQ(reads[34], 259);
    EXPECT_EQ(reads[35], 256);
}

// No "sftp" subsystem: the fallback command finds sftp-server on the PATH
// the server gives the user's session.
class SftpdrvFallback : public SftpSshdTest {
  protected:
    static void SetUpTestSuite() {
        MakeUserAndSshd("tgfb", {"SetEnv PATH=/usr/lib/openssh:/usr/bin:/bin"});
    }
};

TEST_F(SftpdrvFallback, FallbackCommandReachesTheServer) {
    WritePattern(Remote() / "f", 40000);
    Own(Remote());
    DriverRun run = Batch({"get f", "pwd"});
    ASSERT_EQ(run.code, 0) << run.out << Read(sshd_dir_ / "sshd.log");
    EXPECT_TRUE(Has(run.out, "Remote working directory is " + home_.string())) << run.out;
    EXPECT_EQ(FileHash(Local() / "f"), FileHash(Remote() / "f"));
    EXPECT_TRUE(Has(Read(sshd_dir_ / "sshd.log"), "subsystem request for sftp")) << "refused first";
}

} // namespace
