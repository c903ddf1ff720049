// The driver through Debian's proxy servers to a test sshd: tinyproxy for
// HTTP CONNECT, danted for SOCKS 4 and 5, microsocks for SOCKS 5, each
// started here with its own configuration in a temporary folder. The proxy's
// own log shows the request as the client built it: the host name when the
// proxy looks names up, the address when the client does.
#include "tools/sshdrv/tests/proxy_testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace sshdrv_testing;

// One connection through a proxy: the settings, what the driver ends with,
// and the line the proxy's log must hold (%P is sshd's port).
struct Row {
    const char* name;
    int method, dns;
    bool auth;            // the proxy asks for a user name and password
    const char* password; // the client's
    const char* host;
    const char* logged;  // empty: nothing to look for
    const char* fatal;   // empty: the driver reaches sshd's KEXINIT
    bool unseen = false; // the proxy receives no request at all
};

class RealProxyTest : public ::testing::Test {
  public:
    const fs::path& Dir() const { return dir_; }

    // Starts the proxy (start gets its port and gives its command line),
    // drives one session through it and checks the outcome and the log.
    template <typename Start>
    void Run(const Row& r, const std::string& user, const fs::path& log, Start start);

  protected:
    fs::path dir_;
    int sshd_port_ = 0;
    Child sshd_;

    void SetUp() override {
        char tmpl[] = "/tmp/sshdrv-realproxy-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "device" / "fs");
        ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir_ / "hostkey").string() +
                               " > /dev/null")
                                  .c_str()),
                  0);
        sshd_port_ = FreePort();
        std::ofstream(dir_ / "sshd_config")
            // Both loopbacks: the proxy reaches "localhost" wherever it resolves.
            << "Port " << sshd_port_ << "\nListenAddress 127.0.0.1\nListenAddress ::1\n"
            << "HostKey " << (dir_ / "hostkey").string() << "\n"
            << "PidFile none\nUsePAM no\nStrictModes no\nLogLevel DEBUG1\n";
        std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f",
                                         (dir_ / "sshd_config").string()};
        if (::getuid() == 0) {
            ASSERT_EQ(std::system(("chown -R nobody " + dir_.string()).c_str()), 0);
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        }
        sshd_.Start(argv, dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(sshd_, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
    }
    void TearDown() override {
        sshd_.Stop();
        fs::remove_all(dir_);
    }

    void Settings(const Row& r, int proxy_port, const std::string& user) {
        fs::path reg = dir_ / "proxy.reg";
        std::ofstream out(reg);
        out << "[HKEY_CURRENT_USER\\Software\\KestrelWorks\\Vireo\\Sessions\\Default%20Settings]\n";
        for (const std::string& v : ProxySettings(r.method, proxy_port, r.dns, user, r.password))
            out << v << "\n";
        out.close();
        std::string cedev = std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev";
        std::string root = (dir_ / "device").string();
        ASSERT_EQ(std::system((cedev + " init '" + root + "' > /dev/null").c_str()), 0);
        ASSERT_EQ(
            std::system((cedev + " reg import '" + root + "' '" + reg.string() + "'").c_str()), 0);
    }

    int Drive(const std::string& host, std::string* output) {
        Child c;
        c.Start({SSHDRV_PROGRAM, "-stop-at-kexinit", "-P", std::to_string(sshd_port_), host},
                dir_ / "driver.out", (dir_ / "device").string());
        int code = c.Wait();
        *output = Read(dir_ / "driver.out");
        return code;
    }

    std::string Expand(const char* text) const {
        std::string s = text;
        for (size_t at; (at = s.find("%P")) != std::string::npos;)
            s.replace(at, 2, std::to_string(sshd_port_));
        return s;
    }
};

template <typename Start>
void RealProxyTest::Run(const Row& r, const std::string& user, const fs::path& log, Start start) {
    SCOPED_TRACE(r.name);
    int port = FreePort();
    Child proxy;
    ASSERT_TRUE(StartProxy(proxy, start(port), dir_, port)) << Read(dir_ / "proxy.out");
    Settings(r, port, user);
    std::string out;
    int code = Drive(r.host, &out);
    proxy.Stop();
    std::string proxy_log = Read(log) + Read(dir_ / "proxy.out");
    if (*r.fatal) {
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find(r.fatal), std::string::npos) << out;
        EXPECT_EQ(out.find("Server version:"), std::string::npos) << out;
    } else {
        EXPECT_EQ(code, 0) << out << proxy_log;
        EXPECT_NE(out.find("Connecting to 127.0.0.1 port " + std::to_string(port)),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Server version: SSH-2.0-OpenSSH"), std::string::npos) << out;
        EXPECT_NE(out.find("Received packet type 20,"), std::string::npos) << out;
    }
    if (*r.logged) {
        EXPECT_NE(proxy_log.find(Expand(r.logged)), std::string::npos) << proxy_log;
    }
    if (r.unseen) {
        EXPECT_EQ(proxy_log.find("Request ("), std::string::npos) << proxy_log;
    }
    if (*r.password) {
        EXPECT_EQ(out.find(r.password), std::string::npos) << "password in the log";
    }
    fs::remove(log);
}

TEST_F(RealProxyTest, TinyproxyConnectsWithAndWithoutBasicAuthentication) {
    if (!Installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
    const Row rows[] = {
        {"proxy resolves", 3, 2, false, "", "localhost", "CONNECT localhost:%P HTTP/1.1", ""},
        {"proxy resolves (auto)", 3, 1, false, "", "localhost", "CONNECT localhost:%P HTTP/1.1",
         ""},
        {"client resolves", 3, 0, false, "", "localhost", "CONNECT 127.0.0.1:%P HTTP/1.1", ""},
        {"basic", 3, 1, true, "s3cret", "localhost", "CONNECT localhost:%P HTTP/1.1", ""},
        // No credentials get the proxy's 407, wrong ones its 401.
        {"basic, no password", 3, 1, true, "", "localhost", "",
         "Fatal: Proxy error: 407 Proxy Authentication Required"},
        {"basic, wrong password", 3, 1, true, "wrong", "localhost", "",
         "Fatal: Proxy error: 401 Unauthorized"},
        // The name goes to the proxy unresolved; its lookup fails there.
        {"unknown name, proxy resolves", 3, 2, false, "", "no-such-host.invalid",
         "CONNECT no-such-host.invalid:%P HTTP/1.1", "Fatal: Proxy error: 500 Unable to connect"},
        // The client looks the name up itself and stops before the proxy.
        {"unknown name, client resolves", 3, 0, false, "", "no-such-host.invalid", "",
         "Host does not exist", true},
    };
    fs::path log = dir_ / "tinyproxy.log";
    for (const Row& r : rows)
        Run(r, *r.password ? "alice" : "", log, [&](int port) {
            return TinyproxyCommand(dir_, port, log, r.auth ? "alice" : "", "s3cret");
        });
}

TEST_F(RealProxyTest, MicrosocksConnectsWithNoneAndPasswordAuthentication) {
    if (!Installed("microsocks")) GTEST_SKIP() << "microsocks is not installed";
    const Row rows[] = {
        {"proxy resolves", 2, 1, false, "", "localhost", "connected to localhost:%P", ""},
        {"client resolves", 2, 0, false, "", "localhost", "connected to 127.0.0.1:%P", ""},
        {"password", 2, 2, true, "pw", "localhost", "connected to localhost:%P", ""},
        {"wrong password", 2, 1, true, "px", "localhost", "",
         "Fatal: Proxy error: SOCKS proxy refused password authentication"},
    };
    for (const Row& r : rows)
        Run(r, "alice", dir_ / "proxy.out",
            [&](int port) { return MicrosocksCommand(port, r.auth ? "alice" : "", "pw"); });
}

// danted: SOCKS 4 (it has no 4A: the scripted peer covers that form) and
// SOCKS 5; its debug log holds each request's packet.
void RunDanted(RealProxyTest& t, const Row& r, const char* user) {
    fs::path log = t.Dir() / "danted.log";
    t.Run(r, user, log, [&](int port) { return DantedCommand(t.Dir(), port, log, r.auth); });
}

TEST_F(RealProxyTest, DantedConnectsWithSocks4AndSocks5) {
    if (!Installed("danted")) GTEST_SKIP() << "dante-server is not installed";
    const Row rows[] = {
        {"socks4", 1, 1, false, "", "localhost", "Packet: VER: 4 CMD: 1 address: 127.0.0.1.%P", ""},
        {"socks5 proxy resolves", 2, 1, false, "", "localhost",
         "auth: none.  Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: 3 address: localhost.%P", ""},
        {"socks5 client resolves", 2, 0, false, "", "localhost",
         "Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: 1 address: 127.0.0.1.%P", ""},
    };
    for (const Row& r : rows)
        RunDanted(*this, r, "bob");
}

// danted checks user names and passwords against the system's users: the
// test makes one, and removes it again when it made it.
constexpr const char* kSocksUser = "tsproxytest";
constexpr const char* kSocksPassword = "Dante-test-pw1";

TEST_F(RealProxyTest, DantedChecksTheSocks5UserNameAndPassword) {
    if (!Installed("danted")) GTEST_SKIP() << "dante-server is not installed";
    if (::getuid() != 0)
        GTEST_SKIP() << "danted's user name and password check needs a system user, made as root";
    struct MadeUser {
        bool made = false;
        ~MadeUser() {
            if (made)
                (void)std::system(
                    (std::string("userdel ") + kSocksUser + " > /dev/null 2>&1").c_str());
        }
    } made_user;
    if (std::system((std::string("id ") + kSocksUser + " > /dev/null 2>&1").c_str()) != 0) {
        ASSERT_EQ(
            std::system((std::string("useradd -M -N -s /usr/sbin/nologin ") + kSocksUser).c_str()),
            0);
        made_user.made = true;
    }
    ASSERT_EQ(
        std::system(
            ("echo '" + std::string(kSocksUser) + ":" + kSocksPassword + "' | chpasswd").c_str()),
        0);
    const Row rows[] = {
        {"password", 2, 1, true, kSocksPassword, "localhost",
         "auth: username.  Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: 3 address: localhost.%P", ""},
        {"wrong password", 2, 1, true, "not-the-password", "localhost", "",
         "Fatal: Proxy error: SOCKS proxy refused password authentication"},
    };
    for (const Row& r : rows)
        RunDanted(*this, r, kSocksUser);
}

} // namespace
