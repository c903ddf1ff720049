// Test fixture: one TCP listener on a loopback port of its own, with the
// accepted connection, spoken to through the host's own socket calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace comm_test {

class LoopbackPeer {
  public:
    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPeer() {
        CloseConnection();
        if (listener_ >= 0) ::close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const { return port_; }
    std::u16string Address() const {
        std::u16string a = u"127.0.0.1:";
        for (char c : std::to_string(port_))
            a.push_back(static_cast<char16_t>(c));
        return a;
    }
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        conn_ = ::accept(listener_, nullptr, nullptr);
        return conn_ >= 0;
    }
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Exactly n bytes, or fewer when the connection ends or 20 seconds pass.
    std::string Read(size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            char buf[65536];
            ssize_t got = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    void CloseConnection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    int Connection() const { return conn_; }

  private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// A DS-style frame: big-endian total length, then the body.
inline std::string Frame(const std::string& body) {
    std::string f(4, '\0');
    unsigned n = static_cast<unsigned>(body.size() + 4);
    f[0] = static_cast<char>(n >> 24);
    f[1] = static_cast<char>(n >> 16);
    f[2] = static_cast<char>(n >> 8);
    f[3] = static_cast<char>(n);
    return f + body;
}

} // namespace comm_test
