// Diffie-Hellman key agreement over a prime group.
#pragma once

#include "ssh/crypto/bignum.h"

struct dh_ctx {
    bignum p, g, q, qmask, x, e;
};

// Takes ownership of p and g; computes q = (p - 1) / 2 and the mask.
dh_ctx* dh_group_prepare(bignum p, bignum g);
// Chooses the private exponent (bits of it when non-zero) and returns e = g^x mod p.
bignum dh_make_e(dh_ctx* ctx, int nbits);
// The shared secret f^x mod p; none when f is outside 2 .. p - 2.
bignum dh_find_K(dh_ctx* ctx, const BignumInt* f);
void dh_free(dh_ctx* ctx);
