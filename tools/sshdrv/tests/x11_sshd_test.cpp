// X11 forwarding against Debian's sshd with a configuration of the test's
// own and an Xvfb the test starts on TCP, behind a relay that records the
// connection set-up the display receives: real X clients reach the display
// with the fake authorisation replaced by none, and a scripted X client's
// wrong set-ups are refused in its own byte order.
#include "tools/sshdrv/tests/channel_testing.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using namespace sshdrv_testing;

// Whether something listens on the loopback port.
bool Listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// sshd's display numbers run below 1000.
constexpr int kFirstDisplayOffset = 100;
constexpr int kDisplayOffsets = 800;

class X11Sshd : public KexTest {
  protected:
    static void SetUpTestSuite() {
        if (::getuid() != 0 || ::access("/usr/bin/Xvfb", X_OK) != 0) return;
        user_ = "tgx11" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-x11-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Run("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Run("echo '" + user_ + ":Right-pass-1' | chpasswd"), 0);
        fs::copy_file(TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/x11_client.py",
                      home_ / "x11_client.py");
        // xauth writes the user's authority file into the home folder.
        ASSERT_EQ(Run("chown -R " + user_ + " " + home_.string()), 0);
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
        if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        if (::access("/usr/bin/xauth", X_OK) != 0) GTEST_SKIP() << "xauth is not installed";
        KexTest::SetUp();
        StartXvfb();
        StartRelay();
        port_ = FreePort();
        // sshd binds its display's ports before it listens on them, and lets
        // another bind the same ports meanwhile: two sshds starting from the
        // same display number at once can both bind it, and the second's
        // listen fails, which refuses the X11 request. Each test's sshd starts
        // from a number of its own, taken from its port (no test runs beside
        // another on the same port), above the numbers Xvfb takes.
        display_offset_ = kFirstDisplayOffset + port_ % kDisplayOffsets;
        std::ofstream conf(dir_ / "sshd_config");
        conf << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (dir_ / "rsa").string() << "\n"
             << "HostKeyAlgorithms +ssh-rsa\nPidFile none\nStrictModes no\nLogLevel DEBUG1\n"
             << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
             << "X11Forwarding yes\nX11UseLocalhost yes\nXAuthLocation /usr/bin/xauth\n"
             << "X11DisplayOffset " << display_offset_ << "\n"
             << "PrintMotd no\nPrintLastLog no\n";
        conf.close();
        sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
                    dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(sshd_, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
        Trust("rsa", port_);
    }
    void TearDown() override {
        sshd_.Stop();
        relay_.Stop();
        xvfb_.Stop();
        if (!dir_.empty()) KexTest::TearDown();
    }

    // Xvfb on TCP only, on a display it finds free itself (tests running at
    // the same time each get their own): it writes the number to a file of
    // its own once it accepts connections. It does not reset when its last
    // client leaves: a reset closes unread the connections that arrive
    // meanwhile, as the scripted X client's next one can.
    void StartXvfb() {
        fs::path number = dir_ / "xvfb.display";
        xvfb_.Start({"/bin/sh", "-c",
                     "exec /usr/bin/Xvfb -displayfd 3 -listen tcp -nolisten unix -ac -noreset "
                     "-screen 0 1234x567x24 3>'" +
                         number.string() + "'"},
                    dir_ / "xvfb.log");
        ASSERT_TRUE(Eventually([&] {
            std::string text = Read(number);
            if (text.empty() || text.back() != '\n') return false;
            display_ = std::stoi(text);
            return true;
        })) << Read(dir_ / "xvfb.log");
        ASSERT_TRUE(Listening(6000 + display_)) << Read(dir_ / "xvfb.log");
    }
    void StartRelay() {
        relay_.Start({TAGSTAGE_TEST_PYTHON,
                      TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/x11_relay.py",
                      (dir_ / "relay.port").string(), (dir_ / "relay.record").string(),
                      std::to_string(6000 + display_)},
                     dir_ / "relay.log");
        ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "relay.port"); }))
            << Read(dir_ / "relay.log");
        relay_port_ = std::stoi(Read(dir_ / "relay.port"));
    }
    // The relay's lines once the count of connections it has seen ended.
    std::string Record(int connections) {
        Eventually([&] { return Count(Read(dir_ / "relay.record"), "\n") >= connections; });
        return Read(dir_ / "relay.record");
    }

    // A session with X11 forwarding to the relay's display.
    SessionRun Session(const std::string& command, const std::vector<std::string>& more = {}) {
        std::vector<std::string> all = {
            "-P",           std::to_string(port_),
            "-l",           user_,
            "-pw",          "Right-pass-1",
            "-T",           "-X",
            "-x11-display", "127.0.0.1:" + std::to_string(relay_port_ - 6000)};
        all.insert(all.end(), more.begin(), more.end());
        all.push_back("127.0.0.1");
        all.push_back(command);
        return RunSession(dir_, all);
    }
    std::string Client(const std::string& order, const std::string& steps) {
        return TAGSTAGE_TEST_PYTHON " " + (home_ / "x11_client.py").string() + " " + order + " " +
               steps;
    }

    static std::string user_;
    static fs::path home_;
    int port_ = 0, display_ = 0, relay_port_ = 0, display_offset_ = 0;
    Child xvfb_, relay_, sshd_;
};
std::string X11Sshd::user_;
fs::path X11Sshd::home_;

TEST_F(X11Sshd, XdpyinfoReachesTheDisplayWithoutTheFakeAuthorisation) {
    for (const char* auth : {"MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1"}) {
        SCOPED_TRACE(auth);
        bool xdm = auth[0] == 'X';
        fs::remove(dir_ / "relay.record");
        // XDM-AUTHORIZATION-1 carries the X client's IPv4 address: the client
        // reaches sshd's display "localhost" over 127.0.0.1, whatever else
        // that name resolves to.
        SessionRun r = Session("xauth list \"$DISPLAY\"; DISPLAY=127.0.0.1:${DISPLAY#*:} xdpyinfo "
                               "| grep -E '^(name of display|vendor string|  dimensions):'",
                               {"-x11-auth", xdm ? "2" : "1"});
        EXPECT_EQ(r.code, 0) << r.log << r.err;
        for (const char* line :
             {"Requesting X11 forwarding", "X11 forwarding enabled",
              "Received X11 connect request from 127.0.0.1:",
              "Opening X11 forward connection succeeded", "Forwarded X11 connection terminated"})
            EXPECT_TRUE(Has(r.log, line)) << line << " in:\n" << r.log;
        // The X client got the fake authorisation from sshd: 32 lower-case hex digits.
        std::string key = std::string(auth) + "  ";
        size_t at = r.out.find(key);
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string data = r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
        EXPECT_EQ(data.size(), 32u) << data;
        EXPECT_EQ(data.find_first_not_of("0123456789abcdef"), std::string::npos) << data;
        if (xdm) {
            EXPECT_EQ(data.substr(16, 2), "00") << data; // byte 8
        }
        EXPECT_TRUE(Has(r.out, "1234x567 pixels")) << r.out << r.err;
        // xdpyinfo reached the display sshd set up, from its number on.
        size_t unix_at = r.out.find("/unix:");
        ASSERT_NE(unix_at, std::string::npos) << r.out;
        int display = std::atoi(r.out.c_str() + unix_at + 6);
        EXPECT_GE(display, display_offset_) << r.out;
        EXPECT_TRUE(Has(r.out, "name of display:    127.0.0.1:" + std::to_string(display) + ".0"))
            << r.out;
        // What reached the display carried no authorisation at all.
        std::string record = Record(1);
        EXPECT_TRUE(Has(record, "setup l 0 0\n")) << record;
        EXPECT_FALSE(Has(record, "none")) << record;
    }
}

TEST_F(X11Sshd, WrongSetUpsAreRefusedInTheClientsByteOrder) {
    const std::string prefix = "refused Vireo X11 proxy: ";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* steps;
        std::vector<std::string> lines; // "accepted" or the refusal's reason
    } cases[] = {
        {"MIT",
         {},
         "wrong-proto short wrong-value good",
         {"wrong authentication protocol attempted", "MIT-MAGIC-COOKIE-1 data was wrong length",
          "MIT-MAGIC-COOKIE-1 data did not match", "accepted"}},
        {"XDM",
         {"-x11-auth", "2"},
         "good again bad-check late early short wrong-proto good",
         {"accepted", "XDM-AUTHORIZATION-1 data replayed", "XDM-AUTHORIZATION-1 data failed check",
          "XDM-AUTHORIZATION-1 time stamp was too far out",
          "XDM-AUTHORIZATION-1 time stamp was too far out",
          "XDM-AUTHORIZATION-1 data was wrong length", "wrong authentication protocol attempted",
          "accepted"}},
    };
    for (const Case& c : cases) {
        for (const char* order : {"B", "l"}) {
            SCOPED_TRACE(std::string(c.name) + " " + order);
            fs::remove(dir_ / "relay.record");
            SessionRun r = Session(Client(order, c.steps), c.options);
            EXPECT_EQ(r.code, 0) << r.log << r.err;
            std::string expected;
            int accepted = 0;
            for (const std::string& l : c.lines) {
                if (l == "accepted") {
                    expected += "accepted\n";
                    ++accepted;
                } else {
                    // The failure reply, then the channel closes.
                    expected += prefix + l + " closed\n";
                }
            }
            EXPECT_EQ(r.out, expected) << r.log;
            // Each refused connection's display connection closed unused;
            // the accepted ones reached the display without authorisation.
            std::string record = Record(static_cast<int>(c.lines.size()));
            EXPECT_EQ(Count(record, "none\n"), static_cast<int>(c.lines.size()) - accepted)
                << record;
            EXPECT_EQ(Count(record, std::string("setup ") + order + " 0 0\n"), accepted) << record;
            EXPECT_EQ(Count(r.log, "Forwarded X11 connection terminated"),
                      static_cast<int>(c.lines.size()))
                << r.log;
        }
    }
}

} // namespace
