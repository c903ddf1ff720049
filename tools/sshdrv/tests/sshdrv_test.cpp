// The SSH driver end to end: against Debian's sshd with a configuration of
// the test's own and a scripted peer that ends early.
#include "tools/sshdrv/tests/driver_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace sshdrv_testing;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char kOwnLine[] = "SSH-2.0-Vireo_Local:_May__2_2013_13:42:09\r\n";

class DriverTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        char tmpl[] = "/tmp/sshdrv-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "device" / "fs");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The driver's run; its error stream goes to *error when given, else
    // into the output.
    int Drive(const std::vector<std::string>& args, std::string* output,
              std::string* error = nullptr) {
        Child c;
        std::vector<std::string> argv = {SSHDRV_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        fs::path err = error ? dir_ / "driver.err" : fs::path();
        c.Start(argv, dir_ / "driver.out", (dir_ / "device").string(), err);
        int code = c.Wait();
        *output = Read(dir_ / "driver.out");
        if (error) *error = Read(err);
        return code;
    }

    // The driver's lines from the lookup to the protocol choice, in order.
    void ExpectStartLines(const std::string& out, int port, const std::string& server) {
        std::vector<std::string> want = {
            "Looking up host \"127.0.0.1\"", "Connecting to 127.0.0.1 port " + std::to_string(port),
            "Server version: " + server, "Using SSH protocol version 2"};
        std::vector<std::string> lines = Lines(out);
        ASSERT_GE(lines.size(), want.size()) << out;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(lines[i], want[i]) << out;
    }
};

TEST_F(DriverTest, ReachesSshdAndReadsItsKexinit) {
    ASSERT_EQ(std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + (dir_ / "hostkey").string() +
                           " > /dev/null")
                              .c_str()),
              0);
    int port = FreePort();
    std::ofstream(dir_ / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\n"
                                        << "HostKey " << (dir_ / "hostkey").string() << "\n"
                                        << "PidFile none\nUsePAM no\nStrictModes no\n"
                                        << "LogLevel DEBUG1\n"
                                        // The client's KEXINIT offers SHA-1 RSA signatures.
                                        << "HostKeyAlgorithms +ssh-rsa\n";
    std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f",
                                     (dir_ / "sshd_config").string()};
    if (::getuid() == 0) {
        // As root sshd wants its privilege-separation folder; as nobody it
        // runs from the test's folder alone.
        ASSERT_EQ(std::system(("chown -R nobody " + dir_.string()).c_str()), 0);
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    Child sshd;
    sshd.Start(argv, dir_ / "sshd.log");
    ASSERT_TRUE(AwaitListening(sshd, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
    std::string out;
    int code = Drive({"-stop-at-kexinit", "-P", std::to_string(port), "127.0.0.1"}, &out);
    EXPECT_EQ(code, 0) << out;
    std::string log = Read(dir_ / "sshd.log");
    // sshd names its own line and the client's software version.
    const std::string mark = "Local version string ";
    size_t v = log.find(mark);
    ASSERT_NE(v, std::string::npos) << log;
    std::string server =
        log.substr(v + mark.size(), log.find_first_of("\r\n", v) - v - mark.size());
    ExpectStartLines(out, port, server);
    EXPECT_NE(out.find("Received packet type 20,"), std::string::npos) << out;
    EXPECT_NE(log.find("remote software version Vireo_Local:_May__2_2013_13:42:09"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Eventually([&] {
        return Read(dir_ / "sshd.log").find(":11: Session ended by the client") !=
               std::string::npos;
    })) << Read(dir_ / "sshd.log");
}

TEST_F(DriverTest, EarlyEndsAreFatalWithExitCodeOne) {
    struct Row {
        const char* mode;
        const char* fatal;
    } rows[] = {
        {"close", "Fatal: Server unexpectedly closed network connection"},
        {"version", "Fatal: Server unexpectedly closed network connection"},
        {"disconnect", "Fatal: Server sent disconnect message"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        fs::remove(dir_ / "port");
        fs::remove(dir_ / "line");
        Child peer;
        peer.Start({TAGSTAGE_TEST_PYTHON,
                    TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/scripted_peer.py", r.mode,
                    (dir_ / "port").string(), (dir_ / "line").string()},
                   dir_ / "peer.log");
        ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }));
        int port = std::stoi(Read(dir_ / "port"));
        std::string out;
        EXPECT_EQ(Drive({"-P", std::to_string(port), "127.0.0.1"}, &out), 1);
        EXPECT_NE(out.find(r.fatal), std::string::npos) << out;
        if (std::string(r.mode) != "close") {
            EXPECT_EQ(Unhex(Read(dir_ / "line")), kOwnLine);
            EXPECT_NE(out.find("Server version: SSH-2.0-Scripted_1.0"), std::string::npos);
        }
        peer.Wait();
    }
    // Nothing listens: the connection is refused.
    std::string out;
    EXPECT_EQ(Drive({"-P", std::to_string(FreePort()), "127.0.0.1"}, &out), 1);
    EXPECT_NE(out.find("Fatal: Network error: Connection refused"), std::string::npos) << out;
}

// Asked for, the usage goes to standard output with status 0; a command line
// the driver cannot run shows it on standard error, after a line naming the
// fault, with status 2. Nothing connects in either case.
TEST_F(DriverTest, UsageAndBadCommandLines) {
    const std::string usage = "usage: sshdrv [-hostkeys FILE]";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* fault; // the line before the usage on standard error
    } cases[] = {
        {{"-h"}, 0, nullptr},
        {{"--help"}, 0, nullptr},
        {{"-v", "--help", "127.0.0.1"}, 0, nullptr},
        {{}, 2, ""},
        {{"-bogus", "127.0.0.1"}, 2, "sshdrv: unknown option \"-bogus\"\n"},
        {{"127.0.0.1", "-P"}, 2, "sshdrv: option requires an argument: \"-P\"\n"},
        {{"127.0.0.1", "ls"}, 2, "sshdrv: unexpected argument (a command needs -session) \"ls\"\n"},
        {{"-answers", "/no/such/file", "127.0.0.1"}, 2, "sshdrv: cannot read \"/no/such/file\"\n"},
        {{"-session", "-size", "wide", "127.0.0.1"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::string out, err;
        EXPECT_EQ(Drive(c.args, &out, &err), c.code) << out << err;
        const std::string& shown = c.code == 0 ? out : err;
        const std::string& other = c.code == 0 ? err : out;
        std::string fault = c.fault ? c.fault : "";
        EXPECT_EQ(shown.rfind(fault + usage, 0), 0u) << shown;
        EXPECT_TRUE(
            Has(shown, "Exit status: 0 done, 1 the connection or the login failed, 2 a bad"))
            << shown;
        EXPECT_EQ(other, "");
        EXPECT_FALSE(Has(out + err, "vrsftp")) << out << err;
    }
}

} // namespace
