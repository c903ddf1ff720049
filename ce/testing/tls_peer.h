// Test fixture: "openssl s_server" on a loopback port of its own choosing,
// driven through its standard input ("r" renegotiate, "Q" close_notify and
// end, any other line is sent to the client) and read from its output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ce::testing {

class TlsPeer {
  public:
    // args: extra s_server arguments (certificate, key, -Verify ...), run in dir.
    TlsPeer(const std::filesystem::path& dir, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            std::vector<std::string> all = {"openssl",  "s_server", "-accept", "127.0.0.1:0",
                                            "-naccept", "1",        "-ign_eof"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
        ::fcntl(fromPeer_, F_SETFL, O_NONBLOCK);
        WaitFor("ACCEPT");
        size_t at = output_.find("ACCEPT");
        size_t end = at == std::string::npos ? at : output_.find('\n', at);
        if (end == std::string::npos) return;
        std::string accept = output_.substr(at, end - at);
        size_t colon = accept.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(accept.c_str() + colon + 1);
    }
    ~TlsPeer() {
        if (toPeer_ >= 0) ::close(toPeer_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromPeer_ >= 0) ::close(fromPeer_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int Port() const { return port_; }
    void Say(const std::string& line) {
        std::string l = line + "\n";
        if (::write(toPeer_, l.data(), l.size()) < 0) return;
    }
    // Everything the peer printed so far, after waiting until text appears
    // or the peer ends (five minutes bound a hang).
    std::string WaitFor(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (output_.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{fromPeer_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = ::read(fromPeer_, buf, sizeof buf);
                if (n > 0) output_.append(buf, static_cast<size_t>(n));
                if (n == 0) break;
            }
        }
        return output_;
    }
    const std::string& Output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    int port_ = 0;
    std::string output_;
};

} // namespace ce::testing
