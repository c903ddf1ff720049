// The signature blob's RSA padding correction and the banner queue's bound.
#include "ssh/transport/userauth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Str(const std::string& bytes) {
    uint32_t n = uint32_t(bytes.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + bytes;
}

// The string the packet got, without its length.
std::string Added(sshpkt* p) {
    return std::string(reinterpret_cast<char*>(p->data) + 5 + 1 + 4, size_t(p->length - 10));
}

TEST(UserauthSignatureBlob, RsaPaddingCorrectionOnlyWithTheBugAndAShortSignature) {
    // A 128-byte modulus written with its leading zero byte, as an mpint is.
    std::string modulus = std::string(1, '\0') + std::string(128, '\xC5');
    std::string pub = Str("ssh-rsa") + Str("\x01\x00\x01") + Str(modulus);
    std::string dss = Str("ssh-dss") + Str("\x01\x00\x01") + Str(modulus);
    std::string shortSig = Str("ssh-rsa") + Str(std::string(127, '\x42'));
    std::string fullSig = Str("ssh-rsa") + Str(std::string(128, '\x42'));
    std::string padded = Str("ssh-rsa") + Str(std::string(1, '\0') + std::string(127, '\x42'));
    std::string cutPub = pub.substr(0, 20); // offsets that do not fit
    struct Case {
        const char* name;
        unsigned bugs;
        const std::string* pub;
        const std::string* sig;
        const std::string* expected;
    } cases[] = {
        {"bug, 127 of 128", BUG_SSH2_RSA_PADDING, &pub, &shortSig, &padded},
        {"no bug", 0, &pub, &shortSig, &shortSig},
        {"bug, equal lengths", BUG_SSH2_RSA_PADDING, &pub, &fullSig, &fullSig},
        {"bug, not an RSA key", BUG_SSH2_RSA_PADDING, &dss, &shortSig, &shortSig},
        {"bug, blob cut short", BUG_SSH2_RSA_PADDING, &cutPub, &shortSig, &shortSig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sshconn conn{};
        conn.bugs = c.bugs;
        sshpkt* p = pkt2_begin(50);
        pkt2_add_sig_blob(&conn, p, reinterpret_cast<const unsigned char*>(c.pub->data()),
                          int(c.pub->size()), reinterpret_cast<const unsigned char*>(c.sig->data()),
                          int(c.sig->size()));
        EXPECT_EQ(Added(p), *c.expected);
        pkt_free(p);
    }
}

TEST(UserauthBanner, QueueStopsGrowingPastItsBound) {
    sshconn conn{};
    std::string text(0x8000, 'b');
    for (int i = 0; i < 8; ++i) {
        sshpkt* p = pkt2_begin(53);
        pkt_add_str_start(p);
        pkt_add_str_data(p, text.data(), int(text.size()));
        pkt_add_str_start(p);
        p->readpos = 6;
        ssh2_msg_userauth_banner(&conn, p);
        pkt_free(p);
    }
    // Appended while it held at most 0x20000 bytes: five messages, not eight.
    EXPECT_EQ(conn.banner.total, size_t(5 * 0x8000));
    byte_queue_clear(&conn.banner);
}

} // namespace
