// A live session through Debian's sshd (TCP forwarding allowed, "GatewayPorts
// clientspecified") whose settings change while a remote `cat` runs: each
// line the test sends comes back as output, and each output makes the driver
// apply the next stored session (-reconfig-after-output). The forwards are
// seen in the driver's log, in sshd's requests and in which loopback ports
// still accept.
#include "tools/sshdrv/tests/kex_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

using namespace sshdrv_testing;

// Whether something accepts a connection on the loopback port.
bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string P(int port) {
    return std::to_string(port);
}

// N different free ports, in ascending order.
std::vector<int> Ports(size_t n) {
    std::vector<int> ports;
    while (ports.size() < n) {
        int p = FreePort();
        if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Whether the log names the port as a forward's source.
bool Names(const std::string& log, int port) {
    for (const std::string& s :
         {"from " + P(port) + " ", "from " + P(port) + "\n", "port " + P(port) + " "})
        if (Has(log, s)) return true;
    return false;
}

class ReconfigSshd : public KexTest {
  protected:
    static void SetUpTestSuite() {
        if (::getuid() != 0) return;
        user_ = "tgrcf" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-rcfuser-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Shell("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Shell("echo '" + user_ + ":Right-pass-1' | chpasswd"), 0);
        // A home of its own, or sshd's complaint would be output of the session.
        ASSERT_EQ(Shell("chown " + user_ + " " + home_.string()), 0);
        fs::create_directories("/run/sshd");
        // A driver that ended early makes writes to its input fail, not the test.
        ::signal(SIGPIPE, SIG_IGN);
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
             << "AllowTcpForwarding yes\nGatewayPorts clientspecified\n";
        conf.close();
        sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
                    dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(sshd_, dir_ / "sshd.log")) << SshdLog();
        fs::create_directories(dir_ / "www");
        std::ofstream(dir_ / "www" / "page.txt") << "forwarded page\n";
        http_port_ = FreePort();
        http_.Start({TAGSTAGE_TEST_PYTHON, "-m", "http.server", P(http_port_), "--bind",
                     "127.0.0.1", "--directory", (dir_ / "www").string()},
                    dir_ / "http.log");
        ASSERT_TRUE(Eventually([&] { return Curl({}, http_port_) == "forwarded page\n"; }));
        web_ = "127.0.0.1:" + P(http_port_);
    }
    void TearDown() override {
        if (input_ >= 0) ::close(input_);
        driver_.Stop();
        http_.Stop();
        sshd_.Stop();
        KexTest::TearDown();
    }

    std::string SshdLog() { return Read(dir_ / "sshd.log"); }
    std::string DriverLog() { return Read(dir_ / "driver.log"); }
    // The driver's log from the start of the nth change of settings to the
    // next one.
    std::string Change(int nth) {
        std::string log = DriverLog();
        size_t at = 0;
        for (int i = 0; i < nth && at != std::string::npos; ++i)
            at = log.find("Reconfiguring with", i ? at + 1 : 0);
        if (at == std::string::npos) return {};
        size_t end = log.find("Reconfiguring with", at + 1);
        return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    // The driver running `cat` (after reading one line) with the options, its
    // standard input a pipe of the test's; it changes to the stored sessions
    // in order.
    using Session = std::pair<std::string, std::vector<std::string>>;
    void StartDriver(std::vector<std::string> options, const std::vector<Session>& changes = {}) {
        std::map<std::string, std::vector<std::string>> stored;
        for (const auto& [name, values] : changes) {
            stored[name] = values;
            options.insert(options.end(), {"-reconfig-after-output", name});
        }
        Settings({}, stored);
        Trust("rsa", sshd_port_);
        std::vector<std::string> argv;
        for (const char* a : {SSHDRV_PROGRAM, "-hostkeys", "\\hostkeys", "-session", "-T", "-v"})
            argv.push_back(a);
        for (const std::string& a : {std::string("-log"), (dir_ / "driver.log").string(),
                                     std::string("-pw"), std::string("Right-pass-1"),
                                     std::string("-l"), user_, std::string("-P"), P(sshd_port_)})
            argv.push_back(a);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("127.0.0.1");
        argv.push_back("read -r line; cat");
        // Nothing of an earlier run is taken for this one's.
        fs::remove(dir_ / "driver.log");
        fs::remove(dir_ / "driver.out");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The first line is read and dropped: data sent before any output.
        std::string first(3000, 'x');
        first += "\n";
        ASSERT_EQ(::write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        driver_.pid = ::fork();
        if (driver_.pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            int fd = ::open((dir_ / "driver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("TAGSTAGE_DEVICE_ROOT", (dir_ / "device").c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        input_ = fds[1];
    }

    // Sends a line to `cat` and waits for it to come back; once it has, the
    // server has handled everything the driver sent before it.
    void Echo(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_TRUE(Eventually([&] { return Has(Read(dir_ / "driver.out"), text); }))
            << DriverLog() << Read(dir_ / "driver.out");
    }
    // The line's output makes the driver apply the next stored session (as
    // every output does while changes are left).
    void Reconfigure(int nth) {
        Echo("change " + P(nth));
        ASSERT_TRUE(Eventually([&] { return Count(DriverLog(), "Reconfigured") == nth; }))
            << DriverLog();
    }
    void WaitLogged(const std::string& line) {
        ASSERT_TRUE(Eventually([&] { return Has(DriverLog(), line); })) << DriverLog();
    }
    // Standard input ends, `cat` with it, and the session with its status.
    void Finish() {
        ::close(input_);
        input_ = -1;
        int status = 0;
        ASSERT_TRUE(Eventually([&] { return ::waitpid(driver_.pid, &status, WNOHANG) > 0; }))
            << DriverLog();
        driver_.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << DriverLog();
    }

    std::string Curl(const std::vector<std::string>& options, int port) {
        std::string cmd = "curl -s --max-time 20";
        for (const std::string& o : options)
            cmd += " " + o;
        cmd += " http://127.0.0.1:" + P(port) + "/page.txt > " + (dir_ / "curl.out").string() +
               " 2>&1";
        std::system(cmd.c_str());
        return Read(dir_ / "curl.out");
    }
    std::string Socks(int port) { return Curl({"--socks5", "127.0.0.1:" + P(port)}, http_port_); }

    static std::string user_;
    static fs::path home_;
    int sshd_port_ = 0, http_port_ = 0, input_ = -1;
    std::string web_; // the page's host:port
    Child sshd_, http_, driver_;
};
std::string ReconfigSshd::user_;
fs::path ReconfigSshd::home_;

// Text of a stored "PortForwardings" value: entries separated by commas,
// "=" in place of the tab.
std::string Forwardings(const std::vector<std::string>& entries) {
    std::string v = "\"PortForwardings\"=\"";
    for (size_t i = 0; i < entries.size(); ++i)
        v += (i ? "," : "") + entries[i];
    return v + "\"";
}

const char* const kForwardLines[] = {"Cancelling", "Requesting",
                                     "Local ",     "Remote port forwarding",
                                     "Duplicate",  "Initiating key re-exchange"};

// The same forwards listed in another order: nothing is sent or logged, and
// every forward still works.
TEST_F(ReconfigSshd, UnchangedForwardsSendAndLogNothing) {
    std::vector<int> p = Ports(3);
    int l = p[0], r = p[1], d = p[2];
    std::string dest = "=" + web_;
    StartDriver({"-L", P(l) + ":" + web_, "-R", P(r) + ":" + web_, "-D", P(d)},
                {{"Same", {Forwardings({"D" + P(d), "R" + P(r) + dest, "L" + P(l) + dest})}}});
    WaitLogged("Remote port forwarding from " + P(r) + " enabled");
    Reconfigure(1);
    Echo("after");
    std::string since = Change(1);
    for (const char* line : kForwardLines)
        EXPECT_FALSE(Has(since, line)) << line << "\n" << since;
    EXPECT_EQ(Count(SshdLog(), "rtype tcpip-forward"), 1) << SshdLog();
    EXPECT_FALSE(Has(SshdLog(), "cancel-tcpip-forward")) << SshdLog();
    EXPECT_EQ(Curl({}, l), "forwarded page\n");
    EXPECT_EQ(Curl({}, r), "forwarded page\n");
    EXPECT_EQ(Socks(d), "forwarded page\n");
    Finish();
}

// Of each kind one forward goes, one stays and one comes: the gone ones are
// cancelled (a "cancel-tcpip-forward" for the remote one) and refuse
// connections, the kept ones are left alone, the new ones are opened.
TEST_F(ReconfigSshd, RemovedKeptAndAddedForwards) {
    std::vector<int> p = Ports(9);
    int l1 = p[0], l2 = p[1], l3 = p[2], r1 = p[3], r2 = p[4], r3 = p[5], d1 = p[6], d2 = p[7],
        d3 = p[8];
    std::string dest = "=" + web_;
    StartDriver({"-L", P(l1) + ":" + web_, "-L", P(l2) + ":" + web_, "-R", P(r1) + ":" + web_, "-R",
                 P(r2) + ":" + web_, "-D", P(d1), "-D", P(d2)},
                {{"Changed",
                  {Forwardings({"L" + P(l2) + dest, "L" + P(l3) + dest, "R" + P(r2) + dest,
                                "R" + P(r3) + dest, "D" + P(d2), "D" + P(d3)})}}});
    WaitLogged("Remote port forwarding from " + P(r1) + " enabled");
    WaitLogged("Remote port forwarding from " + P(r2) + " enabled");
    ASSERT_TRUE(Accepts(l1) && Accepts(d1) && Accepts(r1));
    Reconfigure(1);
    WaitLogged("Remote port forwarding from " + P(r3) + " enabled");
    std::string since = Change(1);
    for (const std::string& line : {
             "Cancelling local port forwarding from " + P(l1) + " to " + web_,
             "Cancelling remote port forwarding from " + P(r1) + " to " + web_,
             "Cancelling dynamic port forwarding from " + P(d1),
             "Local port " + P(l3) + " forwarding to " + web_,
             "Local port " + P(d3) + " SOCKS dynamic forwarding",
             "Requesting remote port " + P(r3) + " forward to " + web_,
         })
        EXPECT_EQ(Count(since, line), 1) << line << "\n" << since;
    // The kept forwards are neither cancelled nor opened again.
    for (int kept : {l2, r2, d2})
        EXPECT_FALSE(Names(since, kept)) << kept << "\n" << since;
    EXPECT_TRUE(Eventually([&] {
        return Has(SshdLog(), "cancel-tcpip-forward addr 127.0.0.1 port " + P(r1));
    })) << SshdLog();
    EXPECT_TRUE(Has(SshdLog(), "rtype cancel-tcpip-forward want_reply 0")) << SshdLog();
    EXPECT_EQ(Count(SshdLog(), "rtype tcpip-forward"), 3) << SshdLog();
    EXPECT_TRUE(Has(SshdLog(), "tcpip-forward listen 127.0.0.1 port " + P(r3))) << SshdLog();

    // A cancel is logged before its listener closes.
    EXPECT_TRUE(Eventually([&] { return !Accepts(l1); }));
    EXPECT_TRUE(Eventually([&] { return !Accepts(d1); }));
    EXPECT_TRUE(Eventually([&] { return !Accepts(r1); }));
    for (int port : {l2, l3, r2, r3})
        EXPECT_EQ(Curl({}, port), "forwarded page\n") << port;
    for (int port : {d2, d3})
        EXPECT_EQ(Socks(port), "forwarded page\n") << port;
    Finish();
}

// Three remote forwards asked for at once, the server refusing the second
// (its port is taken): each reply is matched to its own request. The refused
// one is not asked for again while its entry stays, and its removal cancels
// nothing on the server.
TEST_F(ReconfigSshd, RemoteRepliesMatchedInOrderOneRefused) {
    std::vector<int> p = Ports(3); // requested in this order
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    std::string dest = "=" + web_;
    std::vector<std::string> three = {"R" + P(p[2]) + dest, "R" + P(p[0]) + dest,
                                      "R" + P(p[1]) + dest};
    StartDriver({}, {{"Three", {Forwardings(three)}},
                     {"Three", {Forwardings(three)}},
                     {"One", {Forwardings({three[1]})}}});
    Reconfigure(1);
    for (int port : {p[0], p[2]})
        WaitLogged("Remote port forwarding from " + P(port) + " enabled");
    WaitLogged("Remote port forwarding from " + P(p[1]) + " refused");
    std::string since = Change(1);
    EXPECT_EQ(Count(since, "Remote port forwarding from"), 3) << since;
    size_t at = 0;
    for (int port : p) {
        at = since.find("Requesting remote port " + P(port) + " forward to " + web_, at);
        EXPECT_NE(at, std::string::npos) << port << " out of order\n" << since;
    }
    EXPECT_TRUE(Has(SshdLog(), "cannot listen to port: " + P(p[1]))) << SshdLog();
    EXPECT_EQ(Curl({}, p[0]), "forwarded page\n");
    EXPECT_EQ(Curl({}, p[2]), "forwarded page\n");

    Reconfigure(2);
    Reconfigure(3);
    Echo("after the removal");
    EXPECT_EQ(Change(2).find("Requesting"), std::string::npos) << Change(2);
    EXPECT_EQ(Count(SshdLog(), "rtype tcpip-forward"), 3) << SshdLog();
    since = Change(3);
    EXPECT_TRUE(Has(since, "Cancelling remote port forwarding from " + P(p[1]))) << since;
    EXPECT_TRUE(Has(since, "Cancelling remote port forwarding from " + P(p[2]))) << since;
    EXPECT_TRUE(Has(SshdLog(), "cancel-tcpip-forward addr 127.0.0.1 port " + P(p[2]))) << SshdLog();
    EXPECT_EQ(Count(SshdLog(), "rtype cancel-tcpip-forward"), 1) << SshdLog();
    EXPECT_EQ(Curl({}, p[0]), "forwarded page\n");
    Finish();
    ::close(holder);
}

// A remote forward is cancelled at the address it was requested on, also
// when "RemotePortAcceptAll" changed in between: the server then stops
// listening.
TEST_F(ReconfigSshd, CancelNamesTheAddressOfTheRequest) {
    std::vector<int> p = Ports(2);
    std::string dest = "=" + web_;
    StartDriver({"-R", P(p[0]) + ":" + web_},
                {{"All",
                  {"\"RemotePortAcceptAll\"=dword:1",
                   Forwardings({"R" + P(p[0]) + dest, "R" + P(p[1]) + dest})}},
                 {"None", {}}});
    WaitLogged("Remote port forwarding from " + P(p[0]) + " enabled");
    Reconfigure(1);
    WaitLogged("Remote port forwarding from " + P(p[1]) + " enabled");
    EXPECT_TRUE(Has(SshdLog(), "tcpip-forward listen 0.0.0.0 port " + P(p[1]))) << SshdLog();
    Reconfigure(2);
    Echo("after");
    EXPECT_TRUE(Has(SshdLog(), "cancel-tcpip-forward addr 127.0.0.1 port " + P(p[0]))) << SshdLog();
    EXPECT_TRUE(Has(SshdLog(), "cancel-tcpip-forward addr 0.0.0.0 port " + P(p[1]))) << SshdLog();
    for (int port : p)
        EXPECT_TRUE(Eventually([&] { return !Accepts(port); })) << port;
    Finish();
}

// Each change of the settings that calls for a new key exchange starts one
// on the live session with the reason in its log line, and the session goes
// on. 3000 bytes went out before the data limit is lowered to 2 KiB. (The
// shortened re-exchange time depends on the clock: the transport's unit
// tests hold it.)
TEST_F(ReconfigSshd, ReexchangeTriggers) {
    struct Row {
        std::vector<std::string> change;
        const char* reason;
    } rows[] = {
        {{"\"Cipher\"=\"blowfish,aes,3des,WARN,arcfour,des\""}, "cipher settings changed"},
        {{"\"SSH2DES\"=dword:1"}, "cipher settings changed"},
        {{"\"Compression\"=dword:1"}, "compression setting changed"},
        {{"\"RekeyBytes\"=\"2k\""}, "data limit lowered"},
        // A cipher change wins over the data limit.
        {{"\"RekeyBytes\"=\"2k\"", "\"SSH2DES\"=dword:1"}, "cipher settings changed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        int exchanges = Count(SshdLog(), "SSH2_MSG_NEWKEYS received");
        StartDriver({}, {{"Changed", r.change}});
        Reconfigure(1);
        EXPECT_EQ(Count(DriverLog(), "Initiating key re-exchange"), 1) << DriverLog();
        EXPECT_TRUE(Has(Change(1), std::string("Initiating key re-exchange (") + r.reason + ")"))
            << DriverLog();
        Echo("after");
        EXPECT_EQ(Count(SshdLog(), "SSH2_MSG_NEWKEYS received"), exchanges + 2) << SshdLog();
        Finish();
    }
}

} // namespace
