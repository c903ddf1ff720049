// The test DS server (tools/dsserver/server.py) as a real process on a free
// loopback port, for C++ tests: start it with its scripts, read what it
// recorded. Header-only; the build's Python.
#pragma once

#include "ce/testing/temp_folder.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dsserver_test {

// One record line: a flat JSON object of strings and numbers.
class Event {
  public:
    explicit Event(std::string line) : line_(std::move(line)) {}

    bool Has(const std::string& key) const { return Find(key) != std::string::npos; }
    // The value as text (strings unescaped to UTF-8); empty when absent.
    std::string Get(const std::string& key) const {
        size_t p = Find(key);
        if (p == std::string::npos) return {};
        if (line_[p] != '"') {
            size_t e = line_.find_first_of(",}", p);
            return line_.substr(p, e - p);
        }
        std::string out;
        for (++p; p < line_.size() && line_[p] != '"'; ++p) {
            if (line_[p] != '\\') {
                out += line_[p];
                continue;
            }
            char c = line_[++p];
            if (c == 'n')
                out += '\n';
            else if (c == 't')
                out += '\t';
            else if (c == 'r')
                out += '\r';
            else if (c != 'u')
                out += c;
            else {
                unsigned u = std::stoul(line_.substr(p + 1, 4), nullptr, 16);
                p += 4;
                if (u >= 0xD800 && u < 0xDC00 && line_.compare(p + 1, 2, "\\u") == 0) {
                    unsigned lo = std::stoul(line_.substr(p + 3, 4), nullptr, 16);
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    p += 6;
                }
                Utf8(out, u);
            }
        }
        return out;
    }
    long long Int(const std::string& key, long long fallback = -1) const {
        std::string v = Get(key);
        return v.empty() ? fallback : std::stoll(v);
    }
    const std::string& Line() const { return line_; }

  private:
    size_t Find(const std::string& key) const {
        std::string pattern = "\"" + key + "\": ";
        size_t p = line_.find(pattern);
        return p == std::string::npos ? p : p + pattern.size();
    }
    static void Utf8(std::string& out, unsigned u) {
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    std::string line_;
};

using Events = std::vector<Event>;

// Received frames ("ev" frame) of one type, or of every type with -1.
inline Events FramesOf(const Events& all, int type = -1, const char* ev = "frame") {
    Events out;
    for (const Event& e : all)
        if (e.Get("ev") == ev && (type < 0 || e.Int("type") == type)) out.push_back(e);
    return out;
}

class TestServer {
  public:
    static constexpr std::chrono::minutes kStartGuard{5};

    // scripts: one per connection, the last for the rest; cert and key: PEM
    // files, for TLS; more: further options of the server (--tls-later,
    // --client-ca, --udp-answer).
    explicit TestServer(const std::vector<std::string>& scripts, const std::string& cert = {},
                        const std::string& key = {}, const std::vector<std::string>& more = {}) {
        dir_ = ce::testing::MakeTempFolder("tagstage-dss-").string();
        if (dir_.empty()) return;
        std::string tools = std::string(TAGSTAGE_TEST_SOURCE_DIR) + "/tools";
        std::vector<std::string> args = {TAGSTAGE_TEST_PYTHON, "-m",           "dsserver.server",
                                         "--port-file",        dir_ + "/port", "--record",
                                         dir_ + "/record"};
        for (const std::string& s : scripts) {
            args.push_back("--script");
            args.push_back(s);
        }
        if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, tools.c_str());
        if (posix_spawnp(&pid_, TAGSTAGE_TEST_PYTHON, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it wrote its port; gone when it ended before. The guard
        // only bounds a hang: a loaded machine may take long to start Python.
        auto until = std::chrono::steady_clock::now() + kStartGuard;
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir_ + "/port");
            int port = 0;
            if (in >> port) {
                port_ = port;
            } else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~TestServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // What the server wrote on standard error (a failed script step shows here).
    std::string Errors() const {
        std::ifstream in(dir_ + "/stderr");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    Events Read() const {
        Events out;
        std::ifstream in(dir_ + "/record");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.back() == '}') out.emplace_back(line);
        return out;
    }

    // Waits until the condition holds on the record (host time only guards
    // against a hang); false when it never did.
    bool WaitFor(const std::function<bool(const Events&)>& condition,
                 std::chrono::seconds guard = std::chrono::minutes(5)) const {
        auto until = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < until) {
            if (condition(Read())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition(Read());
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port with nothing listening on it (bound, then released).
inline int UnusedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace dsserver_test
