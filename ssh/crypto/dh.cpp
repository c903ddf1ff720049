#include "ssh/crypto/dh.h"

#include "ssh/base/memory.h"
#include "ssh/crypto/random_pool.h"

#include <cstdlib>
#include <initializer_list>

dh_ctx* dh_group_prepare(bignum p, bignum g) {
    auto* ctx = static_cast<dh_ctx*>(checked_calloc(1, sizeof(dh_ctx)));
    ctx->p = p;
    ctx->g = g;
    ctx->q = bn_shr1(p);
    // Mask with the bit length of q: all ones below its top set bit.
    int qbits = bn_bitcount(ctx->q);
    ctx->qmask = bn_new((qbits + BIGNUM_INT_BITS - 1) / BIGNUM_INT_BITS);
    for (int i = 0; i < qbits; ++i)
        ctx->qmask = bn_set_bit(ctx->qmask, i, 1);
    return ctx;
}

bignum dh_make_e(dh_ctx* ctx, int nbits) {
    bn_free(ctx->x);
    ctx->x = nullptr;
    bignum one = bn_from_int(1);
    for (;;) {
        bignum x;
        if (nbits != 0 && bn_bitcount(ctx->q) > nbits) {
            x = bn_new(nbits / BIGNUM_INT_BITS + 1);
            x = bn_set_bit(x, nbits, 1);
            int rb = 0;
            for (int i = 0; i < nbits; ++i) {
                if (i % 8 == 0) rb = pool_random_byte();
                x = bn_set_bit(x, i, (rb >> (i % 8)) & 1);
            }
        } else {
            int bytes = (bn_bitcount(ctx->qmask) + 7) / 8;
            auto* buf = static_cast<unsigned char*>(checked_calloc(bytes, 1));
            for (int i = 0; i < bytes; ++i)
                buf[i] = static_cast<unsigned char>(pool_random_byte() &
                                                    bn_byte(ctx->qmask, bytes - 1 - i));
            x = bn_from_bytes(buf, bytes);
            smemclr(buf, bytes);
            std::free(buf);
        }
        if (bn_cmp(x, one) > 0 && bn_cmp(x, ctx->q) < 0) {
            ctx->x = x;
            break;
        }
        bn_free(x);
    }
    bn_free(one);
    bn_free(ctx->e);
    ctx->e = bn_modpow(ctx->g, ctx->x, ctx->p);
    return bn_copy(ctx->e);
}

bignum dh_find_K(dh_ctx* ctx, const BignumInt* f) {
    bignum one = bn_from_int(1);
    bignum pm1 = bn_sub(ctx->p, one);
    bool ok = bn_cmp(f, one) > 0 && bn_cmp(f, pm1) < 0;
    bn_free(one);
    bn_free(pm1);
    if (!ok || !ctx->x) return nullptr;
    return bn_modpow(f, ctx->x, ctx->p);
}

void dh_free(dh_ctx* ctx) {
    if (!ctx) return;
    for (bignum b : {ctx->p, ctx->g, ctx->q, ctx->qmask, ctx->x, ctx->e})
        if (b) bn_free(b);
    std::free(ctx);
}
