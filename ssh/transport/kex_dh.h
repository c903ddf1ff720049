// The Diffie-Hellman messages of the key exchange: the group-exchange
// request, the readers of the group and of the reply, and the exchange hash.
#pragma once

#include "ssh/crypto/bignum.h"
#include "ssh/transport/packet.h"

// The bounds of the RFC 4419 request.
constexpr int kGexMinBits = 1024;
constexpr int kGexMaxBits = 8192;

// The group of KEX_DH_GEX_GROUP: p and g, refused unless p has min to max
// bits and 1 < g < p - 1. Returns none on success, else the fatal text.
const char* kex_read_group(sshpkt* p, int minbits, int maxbits, bignum* prime, bignum* gen);

struct kex_reply {
    const char* hostkey;
    int hostkeylen;
    bignum f;
    const char* sig;
    int siglen;
};
// The DH reply: host key blob, f and signature (pointers into the packet);
// a missing field is refused, and f unless 1 < f < p - 1. Returns none on
// success, else the fatal text.
const char* kex_read_reply(sshpkt* p, const BignumInt* prime, kex_reply* out);
