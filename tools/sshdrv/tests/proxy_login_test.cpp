// Logins to sshd through each kind of proxy, with and without the proxy's
// own authentication: Debian's proxy servers where one serves the kind, the
// scripted peer otherwise. The proxy's log or record shows the request as the
// client built it, and sshd's log the login that came through it.
#include "tools/sshdrv/tests/login_testing.h"
#include "tools/sshdrv/tests/proxy_testing.h"

#include <functional>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using namespace sshdrv_testing;

enum class Server { kTinyproxy, kDanted, kMicrosocks, kPeer };

struct Row {
    const char* name;
    Server server;
    const char* peer_mode; // the scripted peer's
    int method, dns;
    bool proxy_auth; // the proxy asks for a user name and password
    // The proxy's log line (%P is sshd's port), or for the scripted peer the
    // start of the bytes it received.
    std::function<std::string(int sshd_port)> seen;
};

class ProxyLoginTest : public LoginSshdTest {
  protected:
    // The store of known host keys holds sshd's key under both names.
    void TrustBothNames() {
        Trust("rsa", port_);
        ASSERT_EQ(std::system((std::string(HOSTKEY_LINE_PROGRAM) + " localhost " +
                               std::to_string(port_) + " < " + (dir_ / "rsa").string() +
                               ".pub >> " + (dir_ / "device" / "fs" / "hostkeys").string())
                                  .c_str()),
                  0);
    }
};

std::string Port16(int port) {
    return B({port >> 8 & 0xFF, port & 0xFF});
}

std::string Expand(std::string s, int port) {
    for (size_t at; (at = s.find("%P")) != std::string::npos;)
        s.replace(at, 2, std::to_string(port));
    return s;
}

TEST_F(ProxyLoginTest, LogsInThroughEachKindOfProxyAndItsAuthentication) {
    auto log = [](const char* line) { return [line](int port) { return Expand(line, port); }; };
    const Row rows[] = {
        {"http", Server::kTinyproxy, "", 3, 1, false, log("CONNECT localhost:%P HTTP/1.1")},
        {"http basic", Server::kTinyproxy, "", 3, 1, true, log("CONNECT localhost:%P HTTP/1.1")},
        {"socks4", Server::kDanted, "", 1, 1, false,
         log("Packet: VER: 4 CMD: 1 address: 127.0.0.1.%P")},
        {"socks5", Server::kDanted, "", 2, 1, false,
         log("auth: none.  Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: 3 address: localhost.%P")},
        {"socks5 password", Server::kDanted, "", 2, 1, true,
         log("auth: username.  Packet: VER: 5 CMD: 1 FLAG: 0 ATYP: 3 address: localhost.%P")},
        {"socks5 (microsocks)", Server::kMicrosocks, "", 2, 1, false,
         log("connected to localhost:%P")},
        {"socks5 password (microsocks)", Server::kMicrosocks, "", 2, 1, true,
         log("connected to localhost:%P")},
        {"socks4a", Server::kPeer, "socks4", 1, 2, false,
         [](int port) {
             return B({4, 1}) + Port16(port) + B({0, 0, 0, 1, 0}) + "localhost" + B({0});
         }},
        {"socks5 chap", Server::kPeer, "socks5-chap", 2, 1, true,
         [](int) {
             return B({5, 3, 0, 3, 2, 1, 2, 0x11, 1, 0x85, 2, 5}) + "alice";
         }},
        {"telnet", Server::kPeer, "telnet", 4, 1, false,
         [](int port) { return "connect localhost " + std::to_string(port) + "\n"; }},
    };
    Child sshd;
    // On both loopbacks: the proxies reach "localhost" wherever it resolves.
    StartRootSshd(sshd, {"ListenAddress ::1", "UsePAM no", "PasswordAuthentication yes",
                         "KbdInteractiveAuthentication no"});
    int logins = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // danted checks the name and password against the system's users.
        std::string user, password;
        if (r.proxy_auth) {
            user = r.server == Server::kDanted ? user_ : "alice";
            password = r.server == Server::kDanted ? kUserPassword : "Proxy-pw-2";
        }
        fs::path proxy_log = dir_ / "proxy.log";
        fs::remove(proxy_log);
        fs::remove(dir_ / "proxy.out");
        Child proxy;
        int proxy_port = FreePort();
        const char* program = r.server == Server::kTinyproxy    ? "tinyproxy"
                              : r.server == Server::kDanted     ? "danted"
                              : r.server == Server::kMicrosocks ? "microsocks"
                                                                : TAGSTAGE_TEST_PYTHON;
        if (!Installed(program)) {
            std::cout << "[  SKIPPED ] " << r.name << ": " << program << " is not installed\n";
            continue;
        }
        switch (r.server) {
        case Server::kTinyproxy:
            ASSERT_TRUE(StartProxy(proxy,
                                   TinyproxyCommand(dir_, proxy_port, proxy_log, user, password),
                                   dir_, proxy_port))
                << Read(dir_ / "proxy.out");
            break;
        case Server::kDanted:
            ASSERT_TRUE(StartProxy(proxy, DantedCommand(dir_, proxy_port, proxy_log, r.proxy_auth),
                                   dir_, proxy_port))
                << Read(dir_ / "proxy.out");
            break;
        case Server::kMicrosocks:
            ASSERT_TRUE(
                StartProxy(proxy, MicrosocksCommand(proxy_port, user, password), dir_, proxy_port))
                << Read(dir_ / "proxy.out");
            break;
        case Server::kPeer:
            std::vector<std::string> mode = {r.peer_mode};
            if (r.proxy_auth) mode.insert(mode.end(), {user, password});
            proxy_port = StartProxyPeer(proxy, dir_, mode);
            ASSERT_GT(proxy_port, 0) << Read(dir_ / "peer.log");
            break;
        }
        Settings(ProxySettings(r.method, proxy_port, r.dns, user, password));
        TrustBothNames();
        std::string out;
        EXPECT_EQ(Login({"-pw", kUserPassword}, &out, true, "localhost"), 0) << out;
        proxy.Stop();
        ++logins;
        EXPECT_TRUE(Has(out, "Connecting to 127.0.0.1 port " + std::to_string(proxy_port))) << out;
        ExpectInOrder(out, {"Server version: SSH-2.0-OpenSSH", "Sent password", "Access granted",
                            "Logged in", "Session ended after the login"});
        EXPECT_FALSE(Has(out, kUserPassword)) << "password in the log";
        if (!password.empty()) {
            EXPECT_FALSE(Has(out, password)) << "password in the log";
        }
        std::string seen = r.seen(port_);
        if (r.server == Server::kPeer) {
            std::map<std::string, std::string> rec = Record(Read(dir_ / "record"));
            EXPECT_EQ(rec["auth"], "ok");
            // CHAP's answer depends on the peer's random challenge: the peer
            // checks it itself.
            EXPECT_EQ(Unhex(rec["raw"]).substr(0, seen.size()), seen);
        } else {
            std::string text = Read(proxy_log) + Read(dir_ / "proxy.out");
            EXPECT_TRUE(Has(text, seen)) << text;
        }
    }
    EXPECT_TRUE(Eventually([&] {
        return Count(Read(dir_ / "sshd.log"), "Accepted password for " + user_ + " from ") ==
               logins;
    })) << Read(dir_ / "sshd.log");
}

} // namespace
