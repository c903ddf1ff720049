// The SSH-1 password packet in the three sending styles: plain for servers
// that need it, padded to 64 bytes for servers that choke on IGNORE, and
// otherwise hidden among IGNORE packets of every neighbouring length.
#include "ssh/base/memory.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/transport/ssh1.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kPaddedPassword = 64;

void random_bytes(unsigned char* out, int n, bool nonzero) {
    for (int i = 0; i < n; ++i) {
        int b;
        do
            b = pool_random_byte();
        while (nonzero && b == 0);
        out[i] = static_cast<unsigned char>(b);
    }
}

} // namespace

void ssh1_send_password(sshconn* c, const char* password) {
    int len = static_cast<int>(std::strlen(password));
    if (c->bugs & BUG_NEEDS_SSH1_PLAIN_PASSWORD) {
        ssh_logf("Sending unpadded password");
        pkt1_send(c, SSH1_CMSG_AUTH_PASSWORD, PKT_PASSWORD, PKT_STR, password, PKT_END);
    } else if (c->bugs & BUG_CHOKES_ON_SSH1_IGNORE) {
        ssh_logf("Sending length-padded password");
        if (len < kPaddedPassword) {
            unsigned char buf[kPaddedPassword];
            std::memcpy(buf, password, static_cast<size_t>(len));
            buf[len] = 0;
            random_bytes(buf + len + 1, kPaddedPassword - len - 1, false);
            pkt1_send(c, SSH1_CMSG_AUTH_PASSWORD, PKT_PASSWORD, PKT_INT,
                      static_cast<uint32_t>(kPaddedPassword), PKT_DATA, buf, kPaddedPassword,
                      PKT_END);
            smemclr(buf, sizeof buf);
        } else {
            pkt1_send(c, SSH1_CMSG_AUTH_PASSWORD, PKT_PASSWORD, PKT_STR, password, PKT_END);
        }
    } else {
        ssh_logf("Sending password with camouflage packets");
        // An observer sees 8 or 16 packets of consecutive lengths, one of
        // them the password.
        int from = len < 16 ? 0 : len & ~7;
        int to = len < 16 ? 15 : len | 7;
        std::vector<unsigned char> noise(static_cast<size_t>(to) + 1);
        for (int n = from; n <= to; ++n) {
            if (n == len) {
                pkt1_defer(c, SSH1_CMSG_AUTH_PASSWORD, PKT_PASSWORD, PKT_STR, password, PKT_END);
            } else {
                random_bytes(noise.data(), n, true);
                pkt1_defer(c, SSH1_MSG_IGNORE, PKT_INT, static_cast<uint32_t>(n), PKT_DATA,
                           noise.data(), n, PKT_END);
            }
        }
        pkt2_flush_deferred(c);
    }
    ssh_logf("Sent password");
}
