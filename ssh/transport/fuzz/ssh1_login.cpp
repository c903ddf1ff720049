// Server packets through ssh1_dispatch into the SSH-1 login. The first byte
// chooses the start: the public-key packet of a fresh login (bit 0 clear),
// or the authentication after the user name with a loaded RSA key (bit 0
// set; bit 1: its offer is awaiting the reply), the server's TIS and
// CryptoCard bits (bits 2 and 3) and the peer bugs (bits 4-7). Each packet
// is a 2-byte length and its payload from the type byte on.
#include "ssh/testing/fuzz_conn.h"
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/transport/ssh1.h"

#include <string>

namespace {

bignum FromHex(const char* hex) {
    std::string bytes;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return bn_from_bytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

// A fixed 32-bit key: the challenges are answered with real arithmetic.
// The private operation runs the whole exponent with blinding and an
// inverse by Euclid's steps, which allocate at each step: with a 512-bit key
// it was 60 % of an input, with a 128-bit one still 85 % of the target's
// own time, with a 64-bit one 70 %; its cost falls with the length.
void LoadKey(rsa_key* k) {
    k->modulus = FromHex("b38259c9");
    k->exponent = FromHex("010001");
    k->private_exponent = FromHex("97c76b01");
    k->p = FromHex("d9a9");
    k->q = FromHex("d321");
    k->iqmp = FromHex("40b3");
    k->bits = 32;
    k->bytes = 4;
}

// Packets an input gives the login: each refusal starts the next attempt,
// and a password attempt sends 8 or 16 packets, so a long run of refusals
// repeats the same work (a fresh login takes about ten packets to reach
// every method).
constexpr int kMaxPackets = 24;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    frontend_set_answer_source([](prompt_set* set) {
        for (size_t i = 0; i < set->n_prompts; ++i)
            std::snprintf(set->prompts[i].result, set->prompts[i].result_size, "answer");
        return 1;
    });
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    sshconn* c = fuzz_conn::New(1);
    c->protocol = ssh1_dispatch;
    ssh1_install_handlers(c);
    std::snprintf(c->cfg.username, sizeof c->cfg.username, "fuzz");
    c->host = static_cast<char*>(std::calloc(1, 1));
    c->cfg.try_tis_auth = 1;
    c->bugs = mode >> 4;
    ssh1_state* s = ssh1_state_of(c);
    if (mode & 1) {
        std::memset(c->session_id, 7, 16);
        c->session_id_len = 16;
        std::snprintf(s->username, sizeof s->username, "fuzz");
        s->auths_mask =
            (mode & 4 ? 1u << SSH1_AUTH_TIS : 0) | (mode & 8 ? 1u << SSH1_AUTH_CCARD : 0);
        s->key_tried = true;
        if (mode & 2) {
            LoadKey(&s->userkey);
            s->step = SSH1_LOGIN_RSA_OFFER;
        } else {
            s->step = SSH1_LOGIN_USER_REPLY;
        }
    }
    size_t at = 1;
    for (int n = 0; n < kMaxPackets && at + 2 <= size && c->state != SSH_STATE_CLOSED; ++n) {
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        sshpkt* p = fuzz_kex_packet(data + at, len);
        at += len;
        ssh1_dispatch(c, nullptr, 0, p);
        pkt_free(p);
    }
    fuzz_conn::Free(c);
    return 0;
}
