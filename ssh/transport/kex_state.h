// The key exchange's state between the packets of one exchange, kept for
// the next.
#pragma once

#include "ssh/crypto/dh.h"
#include "ssh/transport/kex_negotiate.h"

enum kex_phase {
    KEX_IDLE = 0,      // between exchanges
    KEX_AWAIT_KEXINIT, // own KEXINIT sent
    KEX_AWAIT_GUESSED, // dropping the server's wrongly guessed packet
    KEX_AWAIT_GROUP,   // group exchange requested
    KEX_AWAIT_REPLY,   // e sent
    KEX_AWAIT_NEWKEYS  // own NEWKEYS sent
};

struct kex_state {
    kex_phase phase;
    kex_offer offer;
    kex_choice chosen;
    unsigned char* own_kexinit; // payload from the type byte on
    int own_kexinit_len;
    void* hash; // the running exchange hash
    const hash_desc* hashalg;
    dh_ctx* dh;
    int nbits, pbits;
    bool old_gex_request; // the one-size request of servers before RFC 4419
    int init_type, reply_type;
    bignum e, f, K;
    unsigned char H[32];
    bool first_done;
    int exchanges;
};
