// The signature blob of a public-key request, and the banner queue.
#include "ssh/transport/userauth.h"

#include <cstring>

namespace {
uint32_t get_u32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The offset after the string at *at, or -1 when it does not fit.
int skip_string(const unsigned char* blob, int len, int at) {
    if (at < 0 || len - at < 4) return -1;
    uint32_t n = get_u32(blob + at);
    if (n > uint32_t(len - at - 4)) return -1;
    return at + 4 + int(n);
}
} // namespace

void pkt2_add_sig_blob(sshconn* c, sshpkt* p, const unsigned char* pkblob, int pkblob_len,
                       const unsigned char* sigblob, int sigblob_len) {
    // Some servers want an RSA signature as long as the modulus, with the
    // zero bytes in front that the signature's own integer drops.
    static const unsigned char rsa_name[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a'};
    if ((c->bugs & BUG_SSH2_RSA_PADDING) && pkblob_len >= 11 &&
        std::memcmp(pkblob, rsa_name, 11) == 0) {
        int mod_at = skip_string(pkblob, pkblob_len, skip_string(pkblob, pkblob_len, 0));
        int mod_end = skip_string(pkblob, pkblob_len, mod_at);
        int sig_at = skip_string(sigblob, sigblob_len, 0);
        int sig_end = skip_string(sigblob, sigblob_len, sig_at);
        if (mod_end >= 0 && sig_end >= 0) {
            const unsigned char* mod = pkblob + mod_at + 4;
            int modlen = mod_end - mod_at - 4;
            while (modlen > 0 && *mod == 0) {
                ++mod;
                --modlen;
            }
            int siglen = sig_end - sig_at - 4;
            if (siglen < modlen) {
                pkt_add_str_start(p);
                pkt_add_str_data(p, sigblob, sig_at);
                unsigned char len[4] = {uint8_t(modlen >> 24), uint8_t(modlen >> 16),
                                        uint8_t(modlen >> 8), uint8_t(modlen)};
                pkt_add_str_data(p, len, 4);
                for (int i = siglen; i < modlen; ++i)
                    pkt_add_str_data(p, "", 1);
                pkt_add_str_data(p, sigblob + sig_at + 4, siglen);
                return;
            }
        }
    }
    pkt_add_str_start(p);
    pkt_add_str_data(p, sigblob, sigblob_len);
}

void ssh2_msg_userauth_banner(sshconn* c, sshpkt* p) {
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    if (text && c->banner.total <= kBannerQueueMax) byte_queue_add(&c->banner, text, size_t(len));
}
