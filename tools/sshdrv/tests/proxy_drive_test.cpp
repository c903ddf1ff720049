// The driver through each kind of proxy to a test sshd: the settings come
// from the device's registry (written with cedev), the scripted proxy peer
// records the request as it arrived and relays to sshd; refusals and
// exclusions end or bypass as the settings say.
#include "tools/sshdrv/tests/proxy_testing.h"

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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace sshdrv_testing;

const std::string kLongPassword(100, 'k');

class ProxyDriveTest : public ::testing::Test {
  protected:
    fs::path dir_;
    int sshd_port_ = 0;
    Child sshd_;

    void SetUp() override {
        char tmpl[] = "/tmp/sshdrv-proxy-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "device" / "fs");
        ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (dir_ / "hostkey").string() +
                               " > /dev/null")
                                  .c_str()),
                  0);
        sshd_port_ = FreePort();
        std::ofstream(dir_ / "sshd_config")
            << "Port " << sshd_port_ << "\nListenAddress 127.0.0.1\n"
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

    // The stored session's settings in the device's registry.
    void Settings(const std::vector<std::string>& values) {
        fs::path reg = dir_ / "proxy.reg";
        std::ofstream out(reg);
        out << "[HKEY_CURRENT_USER\\Software\\KestrelWorks\\Vireo\\Sessions\\Default%20Settings]\n";
        for (const std::string& v : values)
            out << v << "\n";
        out.close();
        std::string cedev = std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev";
        std::string root = (dir_ / "device").string();
        ASSERT_EQ(std::system((cedev + " init '" + root + "' > /dev/null").c_str()), 0);
        ASSERT_EQ(
            std::system((cedev + " reg import '" + root + "' '" + reg.string() + "'").c_str()), 0);
    }

    // Starts the peer; its port.
    int StartPeer(Child& peer, const std::vector<std::string>& args) {
        int port = StartProxyPeer(peer, dir_, args);
        EXPECT_GT(port, 0) << Read(dir_ / "peer.log");
        return port;
    }

    int Drive(const std::string& host, std::string* output) {
        Child c;
        c.Start({SSHDRV_PROGRAM, "-stop-at-kexinit", "-P", std::to_string(sshd_port_), host},
                dir_ / "driver.out", (dir_ / "device").string());
        int code = c.Wait();
        *output = Read(dir_ / "driver.out");
        return code;
    }
};

struct Kind {
    const char* name;
    std::vector<std::string> peer; // mode [user pass]
    int method, dns;
    const char* user;
    std::string password;
    const char* host;
    std::string recorded_host;
    // The request as the proxy received it; %P stands for sshd's port.
    std::string request;
};

std::string Port16(int port) {
    return B({port >> 8 & 0xFF, port & 0xFF});
}

TEST_F(ProxyDriveTest, ReachesSshdThroughEachKindOfProxy) {
    int p = sshd_port_;
    std::string ps = std::to_string(p);
    std::vector<Kind> kinds = {
        {"http",
         {"http"},
         3,
         1,
         "",
         "",
         "localhost",
         "localhost",
         "CONNECT localhost:" + ps + " HTTP/1.1\r\nHost: localhost:" + ps + "\r\n\r\n"},
        {"http basic",
         {"http-auth", "alice", "s3cret"},
         3,
         2,
         "alice",
         "s3cret",
         "localhost",
         "localhost",
         "CONNECT localhost:" + ps + " HTTP/1.1\r\nHost: localhost:" + ps +
             "\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
        {"http client lookup",
         {"http"},
         3,
         0,
         "",
         "",
         "localhost",
         "127.0.0.1",
         "CONNECT 127.0.0.1:" + ps + " HTTP/1.1\r\nHost: 127.0.0.1:" + ps + "\r\n\r\n"},
        {"socks4",
         {"socks4"},
         1,
         1,
         "bob",
         "",
         "localhost",
         "127.0.0.1",
         B({4, 1}) + Port16(p) + B({127, 0, 0, 1}) + "bob" + B({0})},
        {"socks4a",
         {"socks4"},
         1,
         2,
         "",
         "",
         "localhost",
         "localhost",
         B({4, 1}) + Port16(p) + B({0, 0, 0, 1, 0}) + "localhost" + B({0})},
        {"socks5",
         {"socks5"},
         2,
         1,
         "",
         "",
         "localhost",
         "localhost",
         B({5, 1, 0, 5, 1, 0, 3, 9}) + "localhost" + Port16(p)},
        {"socks5 client lookup",
         {"socks5"},
         2,
         0,
         "",
         "",
         "localhost",
         "127.0.0.1",
         B({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1}) + Port16(p)},
        {"socks5 password",
         {"socks5-pass", "alice", "pw"},
         2,
         1,
         "alice",
         "pw",
         "localhost",
         "localhost",
         B({5, 3, 0, 3, 2, 1, 5}) + "alice" + B({2}) + "pw" + B({5, 1, 0, 3, 9}) + "localhost" +
             Port16(p)},
        {"socks5 chap",
         {"socks5-chap", "alice", kLongPassword},
         2,
         1,
         "alice",
         kLongPassword,
         "localhost",
         "localhost",
         B({5, 3, 0, 3, 2, 1, 2, 0x11, 1, 0x85, 2, 5}) + "alice"},
        {"telnet",
         {"telnet"},
         4,
         1,
         "",
         "",
         "localhost",
         "localhost",
         "connect localhost " + ps + "\n"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Child peer;
        int proxy_port = StartPeer(peer, k.peer);
        Settings(ProxySettings(k.method, proxy_port, k.dns, k.user, k.password));
        std::string out;
        EXPECT_EQ(Drive(k.host, &out), 0) << out << Read(dir_ / "peer.log");
        EXPECT_NE(out.find("Connecting to 127.0.0.1 port " + std::to_string(proxy_port)),
                  std::string::npos)
            << out;
        // The server's line came in the proxy's reply segment.
        EXPECT_NE(out.find("Server version: SSH-2.0-OpenSSH"), std::string::npos) << out;
        EXPECT_NE(out.find("Received packet type 20,"), std::string::npos) << out;
        std::map<std::string, std::string> rec = Record(Read(dir_ / "record"));
        EXPECT_EQ(rec["auth"], "ok");
        EXPECT_EQ(rec["host"], k.recorded_host);
        EXPECT_EQ(rec["port"], ps);
        std::string raw = Unhex(rec["raw"]);
        if (k.peer[0] == "socks5-chap") {
            // The response depends on the peer's random challenge, which
            // the peer checks itself ("auth=ok").
            EXPECT_EQ(raw.substr(0, k.request.size()), k.request);
        } else {
            EXPECT_EQ(raw, k.request);
        }
        if (!k.password.empty()) {
            EXPECT_EQ(out.find(k.password), std::string::npos) << "password in the log";
            EXPECT_EQ(out.find("YWxpY2U6czNjcmV0"), std::string::npos);
        }
        peer.Stop();
    }
}

TEST_F(ProxyDriveTest, RefusalsEndTheSessionWithTheProxyError) {
    struct Row {
        std::vector<std::string> peer;
        int method;
        const char* password;
        const char* fatal;
    } rows[] = {
        {{"http-auth", "alice", "right"},
         3,
         "wrong",
         "Fatal: Proxy error: 407 Proxy Authentication Required"},
        {{"socks5-refuse"}, 2, "", "Fatal: Proxy error: Connection refused"},
        {{"socks5-pass", "alice", "right"},
         2,
         "wrong",
         "Fatal: Proxy error: SOCKS proxy refused password authentication"},
        {{"socks5-chap", "alice", "right"},
         2,
         "wrong",
         "Fatal: Proxy error: SOCKS proxy refused CHAP authentication"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fatal);
        Child peer;
        int proxy_port = StartPeer(peer, r.peer);
        Settings({"\"ProxyMethod\"=dword:" + std::to_string(r.method),
                  "\"ProxyHost\"=\"127.0.0.1\"", "\"ProxyPort\"=dword:" + Hex(proxy_port),
                  "\"ProxyLocalhost\"=dword:1", "\"ProxyUsername\"=\"alice\"",
                  std::string("\"ProxyPassword\"=\"") + r.password + "\""});
        std::string out;
        EXPECT_EQ(Drive("localhost", &out), 1) << out;
        EXPECT_NE(out.find(r.fatal), std::string::npos) << out;
        EXPECT_EQ(out.find("Server version:"), std::string::npos) << out;
        if (*r.password) {
            EXPECT_EQ(out.find(r.password), std::string::npos) << "password in the log";
        }
        peer.Stop();
    }
}

TEST_F(ProxyDriveTest, ExcludedDestinationsConnectDirectly) {
    struct Row {
        int localhost;
        const char* list;
        const char* host;
    } rows[] = {
        {0, "", "127.0.0.1"},
        {0, "", "localhost"},
        {1, "127.0.0.*", "127.0.0.1"},
        {1, "*host", "localhost"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " / " + r.list);
        Child peer;
        int proxy_port = StartPeer(peer, {"http"});
        Settings({"\"ProxyMethod\"=dword:3", "\"ProxyHost\"=\"127.0.0.1\"",
                  "\"ProxyPort\"=dword:" + Hex(proxy_port),
                  "\"ProxyLocalhost\"=dword:" + std::to_string(r.localhost),
                  std::string("\"ProxyExcludeList\"=\"") + r.list + "\""});
        std::string out;
        EXPECT_EQ(Drive(r.host, &out), 0) << out;
        EXPECT_NE(out.find("Connecting to 127.0.0.1 port " + std::to_string(sshd_port_)),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("port " + std::to_string(proxy_port)), std::string::npos) << out;
        EXPECT_NE(out.find("Received packet type 20,"), std::string::npos) << out;
        peer.Stop();
        EXPECT_FALSE(fs::exists(dir_ / "record")) << "the proxy saw a request";
    }
}

} // namespace
