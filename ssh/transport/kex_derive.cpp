// Session keys from the shared secret and the exchange hash (RFC 4253
// section 7.2).
#include "ssh/transport/kex_state.h"
#include "ssh/transport/sshconn.h"

void kex_derive_key(sshconn* c, const BignumInt* K, const unsigned char* H, char letter,
                    unsigned char* out) {
    const hash_desc* h = c->kex->chosen.kex->hash;
    // Servers with the key-derivation bug leave K out.
    bool with_K = !(c->bugs & BUG_SSH2_DERIVEKEY);
    void* s = h->init();
    if (with_K) hash_add_mpint(h, s, K);
    h->bytes(s, H, h->hlen);
    h->bytes(s, &letter, 1);
    h->bytes(s, c->session_id, c->session_id_len);
    h->final(s, out);
    s = h->init();
    if (with_K) hash_add_mpint(h, s, K);
    h->bytes(s, H, h->hlen);
    h->bytes(s, out, h->hlen);
    h->final(s, out + h->hlen);
}
