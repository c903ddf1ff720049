// Test helper: a TCP port on loopback that no socket holds at the moment, for
// a peer or listener the test starts.
//
// The port is taken below the system's range of ephemeral ports, where the
// ports of outgoing connections come from: a connection that another test of
// the suite opens in the meantime can then never take it before the
// listener's bind. Within that stretch the choice is random, so that tests
// running at the same time rarely look at the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace ce::testing {

namespace free_port_detail {

// Binds a fresh socket to the port on every IPv4 address (0 asks the system
// for one); the port bound, or 0.
inline int TryBind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(port == 0 ? INADDR_LOOPBACK : INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            bound = ntohs(a.sin_port);
    }
    ::close(fd);
    return bound;
}

// The lowest ephemeral port of the system (32768 when it cannot be read).
inline int EphemeralLow() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

} // namespace free_port_detail

inline int FreePort() {
    constexpr int kFirst = 10000;
    int low = free_port_detail::EphemeralLow();
    if (low > kFirst + 1000) {
        static thread_local std::minstd_rand pick(std::random_device{}());
        std::uniform_int_distribution<int> port(kFirst, low - 1);
        for (int attempt = 0; attempt < 64; ++attempt)
            if (int p = free_port_detail::TryBind(port(pick))) return p;
    }
    return free_port_detail::TryBind(0);
}

} // namespace ce::testing
