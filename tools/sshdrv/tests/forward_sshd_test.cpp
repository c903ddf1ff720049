// Local, remote and dynamic forwards of the driver through Debian's sshd
// (TCP forwarding allowed, "GatewayPorts clientspecified") to loopback
// services the test starts: curl through each, many connections at once,
// and a few MiB each way behind a slow reader, byte for byte.
#include "tools/sshdrv/tests/kex_testing.h"

#include <unistd.h>

#include <cstring>

namespace {

using namespace sshdrv_testing;

constexpr const char* kPeers = TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/forward_peers.py";

class ForwardSshd : public KexTest {
  protected:
    static void SetUpTestSuite() {
        if (::getuid() != 0) return;
        user_ = "tgfwd" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-fwduser-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Shell("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Shell("echo '" + user_ + ":Right-pass-1' | chpasswd"), 0);
        fs::create_directories("/run/sshd");
    }
    static void TearDownTestSuite() {
        if (user_.empty()) return;
        Shell("userdel " + user_);
        fs::remove_all(home_);
    }
    static int Shell(const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str());
    }

    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "the forwards need root to make a test user";
        KexTest::SetUp();
        sshd_port_ = FreePort();
        std::ofstream conf(dir_ / "sshd_config");
        conf << "Port " << sshd_port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (dir_ / "rsa").string() << "\n"
             << "HostKeyAlgorithms +ssh-rsa\nPidFile none\nStrictModes no\nLogLevel DEBUG1\n"
             << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
             << "AllowTcpForwarding yes\nGatewayPorts clientspecified\nMaxSessions 100\n";
        conf.close();
        sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
                    dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(sshd_, dir_ / "sshd.log")) << SshdLog();
        Trust("rsa", sshd_port_);
        fs::create_directories(dir_ / "www");
        std::ofstream(dir_ / "www" / "page.txt") << "forwarded page\n";
        http_port_ = FreePort();
        http_.Start({TAGSTAGE_TEST_PYTHON, "-m", "http.server", std::to_string(http_port_),
                     "--bind", "127.0.0.1", "--directory", (dir_ / "www").string()},
                    dir_ / "http.log");
        ASSERT_TRUE(Eventually([&] { return Curl({}, http_port_) == "forwarded page\n"; }));
    }

    std::string SshdLog() { return Read(dir_ / "sshd.log"); }
    std::string DriverLog() { return Read(dir_ / "driver.log"); }

    // The driver with the options, forwarding only; returns once the line is logged.
    void StartDriver(const std::vector<std::string>& options, const std::string& ready) {
        std::vector<std::string> argv = {SSHDRV_PROGRAM, "-hostkeys",
                                         "\\hostkeys",   "-session",
                                         "-N",           "-v",
                                         "-log",         (dir_ / "driver.log").string(),
                                         "-pw",          "Right-pass-1",
                                         "-l",           user_,
                                         "-P",           std::to_string(sshd_port_)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("127.0.0.1");
        driver_.Start(argv, dir_ / "driver.out", (dir_ / "device").string());
        ASSERT_TRUE(Eventually([&] { return Has(DriverLog(), ready); }))
            << DriverLog() << Read(dir_ / "driver.out");
    }

    // curl's output for the page through the port (with its options).
    std::string Curl(const std::vector<std::string>& options, int port,
                     const std::string& host = "127.0.0.1") {
        std::string cmd = "curl -s --max-time 20";
        for (const std::string& o : options)
            cmd += " " + o;
        cmd += " http://" + host + ":" + std::to_string(port) + "/page.txt > " +
               (dir_ / "curl.out").string() + " 2>&1";
        std::system(cmd.c_str());
        return Read(dir_ / "curl.out");
    }

    std::string Output(const std::string& cmd) {
        std::system((cmd + " > " + (dir_ / "cmd.out").string() + " 2>&1").c_str());
        return Read(dir_ / "cmd.out");
    }

    // A service of forward_peers.py; its port.
    int StartPeer(Child& peer, const std::vector<std::string>& args, const std::string& name) {
        fs::path portfile = dir_ / (name + ".port");
        std::vector<std::string> argv = {TAGSTAGE_TEST_PYTHON, kPeers, args[0], portfile.string()};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        peer.Start(argv, dir_ / (name + ".log"));
        EXPECT_TRUE(Eventually([&] { return fs::exists(portfile); }))
            << Read(dir_ / (name + ".log"));
        return std::stoi(Read(portfile));
    }

    static std::string user_;
    static fs::path home_;
    int sshd_port_ = 0, http_port_ = 0;
    Child sshd_, http_, driver_;
};
std::string ForwardSshd::user_;
fs::path ForwardSshd::home_;

TEST_F(ForwardSshd, LocalForward) {
    int lport = FreePort();
    std::string spec = std::to_string(lport) + ":127.0.0.1:" + std::to_string(http_port_);
    StartDriver({"-L", spec}, "forwarding to 127.0.0.1:" + std::to_string(http_port_));
    EXPECT_TRUE(Has(DriverLog(), "Local port " + std::to_string(lport) +
                                     " forwarding to 127.0.0.1:" + std::to_string(http_port_)));
    EXPECT_EQ(Curl({}, lport), "forwarded page\n");
    EXPECT_TRUE(Has(DriverLog(),
                    "Opening forwarded connection to 127.0.0.1:" + std::to_string(http_port_)));
    EXPECT_TRUE(Eventually([&] { return Has(DriverLog(), "Forwarded port closed"); }));
    // -N opened no session channel: the forward's channels are all the server saw.
    EXPECT_FALSE(Has(SshdLog(), "server_input_channel_open: ctype session"));
}

// The server listens on the address the client names; with
// RemotePortAcceptAll on it is every address.
TEST_F(ForwardSshd, RemoteForwardListensWhereAsked) {
    struct Case {
        bool acceptall;
        const char* listen;
    } cases[] = {{false, "127.0.0.1"}, {true, "0.0.0.0"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.listen);
        Settings({std::string("\"RemotePortAcceptAll\"=dword:") + (k.acceptall ? "1" : "0")});
        Trust("rsa", sshd_port_);
        int rport = FreePort();
        std::string spec = std::to_string(rport) + ":127.0.0.1:" + std::to_string(http_port_);
        StartDriver({"-R", spec},
                    "Remote port forwarding from " + std::to_string(rport) + " enabled");
        EXPECT_TRUE(Has(SshdLog(), "tcpip-forward listen " + std::string(k.listen) + " port " +
                                       std::to_string(rport)))
            << SshdLog();
        EXPECT_EQ(Curl({}, rport), "forwarded page\n");
        EXPECT_TRUE(Has(DriverLog(), "Received remote port " + std::to_string(rport) +
                                         " open request from 127.0.0.1:"));
        EXPECT_TRUE(Has(DriverLog(), "Forwarded port opened successfully"));
        driver_.Stop();
    }
}

TEST_F(ForwardSshd, RemoteForwardRefused) {
    Child holder;
    int port = StartPeer(holder, {"sink", (dir_ / "unused").string()}, "holder");
    std::string spec = std::to_string(port) + ":127.0.0.1:" + std::to_string(http_port_);
    StartDriver({"-R", spec}, "Remote port forwarding from " + std::to_string(port) + " refused");
}

TEST_F(ForwardSshd, DynamicForwardForEachSocksMode) {
    int dport = FreePort();
    StartDriver({"-D", std::to_string(dport)}, "SOCKS dynamic forwarding");
    std::string proxy = "127.0.0.1:" + std::to_string(dport);
    for (const char* mode : {"--socks4", "--socks4a", "--socks5", "--socks5-hostname"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Curl({mode, proxy}, http_port_, "localhost"), "forwarded page\n");
    }
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Port(int port) {
    return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// The SOCKS server against a scripted client: the reply, whether the page
// requested together with the SOCKS request came back, and whether the
// server closed.
TEST_F(ForwardSshd, SocksServerTable) {
    int dport = FreePort();
    StartDriver({"-D", std::to_string(dport)}, "SOCKS dynamic forwarding");
    const std::string P = Port(http_port_), Q = Port(FreePort()); // Q: nobody listens
    const std::string lo("\x7f\0\0\1", 4), get = "GET /page.txt HTTP/1.0\r\n\r\n";
    const std::string z(1, '\0'), v5ok = std::string("\5\0", 2);
    const std::string ok5 = std::string("\5\0\0\1", 4) + std::string(6, '\0');
    const std::string refused4 = std::string("\0\x5b", 2) + std::string(6, '\0');
    auto status5 = [](char s) {
        return std::string("\5", 1) + s + std::string("\0\1", 2) + std::string(6, '\0');
    };
    struct Case {
        const char* name;
        std::string request;
        std::string reply; // the bytes that come first
        bool page;
        const char* extra; // "split", "max=N" or ""
    } cases[] = {
        {"v4", "\4\1" + P + lo + "user" + z + get, std::string("\0\x5a", 2) + P + lo, true, ""},
        {"v4a_split", "\4\1" + P + std::string("\0\0\0\7", 4) + "u" + z + "localhost" + z + get,
         std::string("\0\x5a", 2) + P + std::string("\0\0\0\7", 4), true, "split"},
        {"v4_bind", "\4\2" + P + lo + z, refused4, false, ""},
        {"v4_refused_open", "\4\1" + Q + lo + z, refused4, false, ""},
        {"v4_over_264", "\4\1" + P + lo + std::string(300, 'u'), refused4, false, ""},
        {"v5_ipv4", v5ok.substr(0, 1) + std::string("\1\0", 2) + "\5\1" + z + "\1" + lo + P + get,
         v5ok + ok5, true, ""},
        {"v5_name_split", std::string("\5\2\2\0\5\1\0\3\x09", 9) + "localhost" + P + get,
         v5ok + ok5, true, "split"},
        {"v5_method_2_only", std::string("\5\1\2", 3), std::string("\5\xff", 2), false, "max=2"},
        {"v5_bind", std::string("\5\1\0\5\2\0\1", 7) + lo + P, v5ok + status5(1), false, ""},
        {"v5_ipv6", std::string("\5\1\0\5\1\0\4", 7) + std::string(15, '\0') + "\1" + P,
         v5ok + status5(8), false, ""},
        {"v5_refused_open", std::string("\5\1\0\5\1\0\1", 7) + lo + Q, v5ok + status5(1), false,
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string out = Output(TAGSTAGE_TEST_PYTHON " " TAGSTAGE_TEST_SOURCE_DIR
                                                      "/tools/sshdrv/tests/socks_client.py " +
                                 std::to_string(dport) + " " + Hex(k.request) + " " + k.extra);
        EXPECT_EQ(out.substr(0, Hex(k.reply).size()), Hex(k.reply)) << out;
        EXPECT_EQ(Has(out, Hex("forwarded page")), k.page) << out;
        if (!std::strstr(k.extra, "max")) {
            EXPECT_TRUE(Has(out, " closed")) << out;
        }
    }
    EXPECT_TRUE(Has(DriverLog(), "Forwarded connection refused by server: Connect failed"));
}

TEST_F(ForwardSshd, ManyConnectionsThroughOneForward) {
    int lport = FreePort();
    std::string spec = std::to_string(lport) + ":127.0.0.1:" + std::to_string(http_port_);
    StartDriver({"-L", spec}, "Local port " + std::to_string(lport));
    std::string url = "http://127.0.0.1:" + std::to_string(lport) + "/page.txt";
    std::string cmd = "curl -s --max-time 60 -Z --parallel-max 20";
    for (int i = 0; i < 40; ++i)
        cmd += " " + url;
    std::string out = Output(cmd);
    EXPECT_EQ(Count(out, "forwarded page\n"), 40) << out;
    // Every channel was closed again: a later connection still works.
    EXPECT_EQ(Curl({}, lport), "forwarded page\n");
}

// Several MiB from a service to a slow local reader, and from a local
// writer to a sink, each byte for byte.
TEST_F(ForwardSshd, BulkBothWaysWithASlowReader) {
    constexpr int kSize = 6 << 20;
    Child source, sink;
    int src = StartPeer(source, {"source", std::to_string(kSize)}, "source");
    fs::path sunk = dir_ / "sunk";
    int snk = StartPeer(sink, {"sink", sunk.string()}, "sink");
    int l1 = FreePort(), l2 = FreePort();
    StartDriver({"-L", std::to_string(l1) + ":127.0.0.1:" + std::to_string(src), "-L",
                 std::to_string(l2) + ":127.0.0.1:" + std::to_string(snk)},
                "Local port " + std::to_string(l2));
    std::string want =
        Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " digest " + std::to_string(kSize));
    EXPECT_EQ(Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " fetch " +
                     std::to_string(l1) + " " + std::to_string(kSize) + " 4096 1"),
              want);
    Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " put " + std::to_string(l2) + " " +
           std::to_string(kSize));
    ASSERT_TRUE(Eventually([&] { return fs::exists(sunk) && !Read(sunk).empty(); }));
    EXPECT_EQ(Read(sunk), want);
}

} // namespace
