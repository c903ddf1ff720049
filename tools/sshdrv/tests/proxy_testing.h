// Helpers of the driver's tests through proxies: a stored session's proxy
// settings, Debian's proxy servers with a configuration of the test's own
// (tinyproxy, danted, microsocks) and the scripted proxy peer.
#pragma once

#include "tools/sshdrv/tests/driver_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sshdrv_testing {

inline bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::string Hex(int v) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", v);
    return hex;
}

// The registry lines of a stored session that reaches 127.0.0.1:port
// through a proxy of the method.
inline std::vector<std::string>
ProxySettings(int method, int port, int dns, const std::string& user, const std::string& password) {
    return {"\"ProxyMethod\"=dword:" + std::to_string(method),
            "\"ProxyHost\"=\"127.0.0.1\"",
            "\"ProxyPort\"=dword:" + Hex(port),
            "\"ProxyLocalhost\"=dword:1",
            "\"ProxyDNS\"=dword:" + std::to_string(dns),
            "\"AddressFamily\"=dword:1",
            "\"ProxyUsername\"=\"" + user + "\"",
            "\"ProxyPassword\"=\"" + password + "\"",
            "\"ProxyTelnetCommand\"=\"connect %host %port\\\\n\""};
}

// tinyproxy on the port, logging each CONNECT line; with a user, Basic
// authentication with that user and password.
inline std::vector<std::string> TinyproxyCommand(const fs::path& dir, int port, const fs::path& log,
                                                 const std::string& user = {},
                                                 const std::string& password = {}) {
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\n"
         << "LogFile \"" << log.string() << "\"\nLogLevel Connect\n"
         << "MaxClients 5\nAllow 127.0.0.1\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    return {"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()};
}

// danted on the port for SOCKS 4 and 5, its debug log holding each
// request's packet; with a password check, against the system's users.
inline std::vector<std::string> DantedCommand(const fs::path& dir, int port, const fs::path& log,
                                              bool password) {
    std::ofstream conf(dir / "danted.conf");
    conf << "logoutput: " << log.string() << "\ndebug: 1\n"
         << "internal: 127.0.0.1 port = " << port << "\nexternal: 127.0.0.1\n"
         << "clientmethod: none\nsocksmethod: " << (password ? "username" : "none") << "\n";
    if (::getuid() == 0) conf << "user.privileged: root\nuser.unprivileged: nobody\n";
    conf << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error connect\n}\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
         << "  log: error connect\n}\n";
    return {"danted", "-f", (dir / "danted.conf").string(), "-p", (dir / "danted.pid").string()};
}

// microsocks on the port (it logs to its output); with a user, that user
// name and password are required.
inline std::vector<std::string> MicrosocksCommand(int port, const std::string& user = {},
                                                  const std::string& password = {}) {
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    return argv;
}

// Starts a proxy server with its output in dir/proxy.out; false when it
// does not accept connections.
inline bool StartProxy(Child& proxy, const std::vector<std::string>& argv, const fs::path& dir,
                       int port) {
    proxy.Start(argv, dir / "proxy.out");
    return Eventually([&] { return Accepts(port); });
}

// The scripted proxy peer (proxy_peer.py MODE [USER PASS]) serving one
// client; its port. Its record of the request goes to dir/record.
inline int StartProxyPeer(Child& peer, const fs::path& dir, const std::vector<std::string>& args) {
    fs::remove(dir / "port");
    fs::remove(dir / "record");
    std::vector<std::string> argv = {TAGSTAGE_TEST_PYTHON,
                                     TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/proxy_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.begin() + 3, {(dir / "port").string(), (dir / "record").string()});
    peer.Start(argv, dir / "peer.log");
    if (!Eventually([&] { return fs::exists(dir / "port"); })) return -1;
    return std::stoi(Read(dir / "port"));
}

// Bytes from their values, for the requests a proxy records.
inline std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// The "name=value" lines of a scripted peer's record.
inline std::map<std::string, std::string> Record(const std::string& text) {
    std::map<std::string, std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (size_t eq = l.find('='); eq != std::string::npos)
            out[l.substr(0, eq)] = l.substr(eq + 1);
    return out;
}

} // namespace sshdrv_testing
