// Sessions against Debian's sshd with a configuration of the test's own and
// a test user made as root: commands with their output, error stream and
// every way they end, standard input, environment variables, a terminal
// with its speeds, modes and size, the specials and a direct-tcpip main
// channel.
#include "tools/sshdrv/tests/channel_testing.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace {

using namespace sshdrv_testing;

class ChannelSshd : public KexTest {
  protected:
    static void SetUpTestSuite() {
        if (::getuid() != 0) return;
        user_ = "tgchan" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-chan-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_all);
        ASSERT_EQ(Run("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Run("echo '" + user_ + ":Right-pass-1' | chpasswd"), 0);
        fs::create_directories("/run/sshd");
    }
    static void TearDownTestSuite() {
        if (user_.empty()) return;
        Run("userdel " + user_);
        fs::remove_all(home_);
    }
    static int Run(const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str());
    }

    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "the sessions need root to make a test user";
        KexTest::SetUp();
        port_ = FreePort();
        std::ofstream conf(dir_ / "sshd_config");
        conf << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (dir_ / "rsa").string() << "\n"
             << "HostKeyAlgorithms +ssh-rsa\nPidFile none\nStrictModes no\nLogLevel DEBUG1\n"
             << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
             << "AllowTcpForwarding yes\nGatewayPorts clientspecified\nPermitTTY yes\n"
             << "AcceptEnv TGA_* TGB\nPrintMotd no\nPrintLastLog no\n";
        conf.close();
        sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
                    dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(sshd_, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
        Trust("rsa", port_);
    }
    void TearDown() override {
        sshd_.Stop();
        KexTest::TearDown();
    }

    SessionRun Session(std::vector<std::string> args, const fs::path& input = {}) {
        std::vector<std::string> all = {"-P",  std::to_string(port_), "-l", user_,
                                        "-pw", "Right-pass-1"};
        // The host comes before the command words.
        auto host = std::find(args.begin(), args.end(), "127.0.0.1");
        if (host == args.end()) args.push_back("127.0.0.1"), host = args.end() - 1;
        all.insert(all.end(), args.begin(), args.end());
        return RunSession(dir_, all, input);
    }

    static std::string user_;
    static fs::path home_;
    int port_ = 0;
    Child sshd_;
};
std::string ChannelSshd::user_;
fs::path ChannelSshd::home_;

TEST_F(ChannelSshd, CommandsEndWithTheirStatusSignalOrALostConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> log;
        const char* out;
        const char* err;
    } cases[] = {
        {"status",
         {"-T", "127.0.0.1", "echo out; echo err >&2; exit 3"},
         3,
         {"Started a shell/command", "Server sent command exit status 3",
          "Disconnected: All channels closed", "Exit code 3"},
         "out\n",
         "err\n"},
        // The signal waits for the shell's first line: sent earlier, it
        // could reach the server before the remote process group exists.
        {"signal",
         {"-T", "-special", "28", "-special-after-output", "127.0.0.1",
          "echo ready; exec sleep 60"},
         128,
         {"Sent signal SIGTERM", "Server exited on signal \"TERM\"", "Exit code 128"},
         "ready\n",
         ""},
        // The session's own server process goes: no status, no close.
        {"unexpected close",
         {"-T", "127.0.0.1", "echo gone; kill -9 $PPID"},
         255,
         {"Server unexpectedly closed network connection", "Exit code 2147483647"},
         nullptr,
         "sshdrv: Server unexpectedly closed network connection\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun r = Session(c.args);
        EXPECT_EQ(r.code, c.code) << r.log;
        size_t at = 0;
        for (const std::string& t : c.log) {
            size_t found = r.log.find(t, at);
            // A server killed before it read our EOF resets the connection
            // instead of closing it: the same loss, in the network's words.
            if (found == std::string::npos && t == "Server unexpectedly closed network connection")
                found = r.log.find("Network error: Connection reset by peer", at);
            ASSERT_NE(found, std::string::npos) << "\"" << t << "\" in order in:\n" << r.log;
            at = found;
        }
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        }
        if (r.err == "sshdrv: Network error: Connection reset by peer\n")
            EXPECT_EQ(c.err,
                      std::string("sshdrv: Server unexpectedly closed network connection\n"));
        else
            EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(ChannelSshd, StandardInputAndItsEndReachARemoteCat) {
    std::string data;
    for (uint32_t i = 0; i < (1u << 20); ++i)
        data += static_cast<char>((i * 7919u) >> 5);
    std::ofstream(dir_ / "input", std::ios::binary) << data;
    SessionRun r = Session({"-T", "127.0.0.1", "cat"}, dir_ / "input");
    EXPECT_EQ(r.code, 0) << r.log << r.err;
    EXPECT_TRUE(r.out == data) << r.out.size() << " bytes came back";
    EXPECT_TRUE(Has(r.log, "Sent EOF message")) << r.log;
    EXPECT_TRUE(Has(r.log, "Server sent command exit status 0")) << r.log;
}

TEST_F(ChannelSshd, EnvironmentVariablesAcceptedAndRefused) {
    struct Case {
        const char* env;
        const char* out; // what the command saw
        const char* log;
        const char* console;
    } cases[] = {
        {"TGA_ONE=1,TGB=two", "1 two -\n", "All environment variables successfully set", ""},
        {"NOPE=x", "- - -\n", "All environment variables refused",
         "Server refused to set environment variables\r\n"},
        {"TGA_ONE=1,NOPE=x,NOTE=y", "1 - -\n", "2 environment variables refused",
         "Server refused to set all environment variables\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        Settings({std::string("\"Environment\"=\"") + c.env + "\""});
        Trust("rsa", port_);
        SessionRun r = Session({"-T", "127.0.0.1", "echo ${TGA_ONE:--} ${TGB:--} ${NOPE:--}"});
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(Has(r.log, c.log)) << r.log;
        EXPECT_EQ(r.err, c.console);
    }
}

TEST_F(ChannelSshd, TerminalSpeedsModesAndSizeReachTheShell) {
    Settings({"\"TerminalSpeed\"=\"9600,9600\"",
              "\"TerminalModes\"=\"ECHO=V0,INTR=V^B,IXON=Voff,QUIT=V,ERASE=A\""});
    Trust("rsa", port_);
    std::ofstream(dir_ / "input") << "stty -a; exit 7\n";
    SessionRun r = Session({"-t", "-size", "100,40", "127.0.0.1"}, dir_ / "input");
    EXPECT_EQ(r.code, 7) << r.log;
    EXPECT_TRUE(Has(r.log, "Allocated pty (ospeed 9600bps, ispeed 9600bps)")) << r.log;
    for (const char* seen : {"speed 9600 baud", "rows 40; columns 100", "intr = ^B",
                             "quit = <undef>", " -echo ", " -ixon "})
        EXPECT_TRUE(Has(r.out, seen)) << seen << " in:\n" << r.out;
}

TEST_F(ChannelSshd, BreakReachesTheServer) {
    // The command ends once it reads a line, and the line is sent after the
    // break: a command that ended at once could close the session before
    // the client had sent it.
    std::ofstream(dir_ / "input") << "go\n";
    SessionRun r =
        Session({"-t", "-special", "1", "127.0.0.1", "read line; exit 0"}, dir_ / "input");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(Eventually([&] { return Has(Read(dir_ / "sshd.log"), "req break"); }))
        << Read(dir_ / "sshd.log");
}

TEST_F(ChannelSshd, DirectTcpipMainChannelCarriesAServiceUntilItCloses) {
    // A loopback service that greets, echoes one line and closes.
    int srv = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(srv, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    std::thread service([srv] {
        int s = ::accept(srv, nullptr, nullptr);
        ::write(s, "hello\n", 6);
        char buf[64];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        std::string reply = "got " + line;
        ::write(s, reply.data(), reply.size());
        ::close(s);
    });
    std::ofstream(dir_ / "input") << "ping\n";
    SessionRun r =
        Session({"-nc", "127.0.0.1:" + std::to_string(port), "127.0.0.1"}, dir_ / "input");
    service.join();
    ::close(srv);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.out, "hello\ngot ping\n");
    EXPECT_TRUE(Has(r.log, "Opening direct-tcpip channel to 127.0.0.1:" + std::to_string(port) +
                               " in place of session"))
        << r.log;
    EXPECT_TRUE(Has(r.log, "Opened direct-tcpip channel")) << r.log;
    // No terminal, environment or command on a direct connection.
    EXPECT_FALSE(Has(r.log, "pty")) << r.log;
    EXPECT_FALSE(Has(r.log, "Started a shell/command")) << r.log;
    EXPECT_TRUE(Has(r.log, "Disconnected: All channels closed")) << r.log;
}

} // namespace
