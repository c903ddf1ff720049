#include "ssh/crypto/aes.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/aes_hw.h"

#include <array>

namespace {

constexpr uint8_t xtime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct Tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr Tables make_tables() {
    Tables t{};
    // The S-box: multiplicative inverse in GF(2^8) (through powers of the
    // generator 3), then the affine map.
    uint8_t exp[256] = {}, log[256] = {};
    uint8_t g = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = g;
        log[g] = uint8_t(i);
        g = uint8_t(g ^ xtime(g));
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
        uint8_t s = inv;
        uint8_t x = inv;
        for (int k = 0; k < 4; ++k) {
            x = uint8_t((x << 1) | (x >> 7));
            s ^= x;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv_sbox[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        uint32_t e =
            (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
        uint8_t v = t.inv_sbox[i];
        uint32_t d = (uint32_t(gmul(v, 14)) << 24) | (uint32_t(gmul(v, 9)) << 16) |
                     (uint32_t(gmul(v, 13)) << 8) | gmul(v, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = k ? ror32(e, 8 * k) : e;
            t.td[k][i] = k ? ror32(d, 8 * k) : d;
        }
    }
    return t;
}

constexpr Tables T = make_tables();

inline uint32_t sub_word(uint32_t w) {
    return (uint32_t(T.sbox[w >> 24]) << 24) | (uint32_t(T.sbox[(w >> 16) & 0xff]) << 16) |
           (uint32_t(T.sbox[(w >> 8) & 0xff]) << 8) | T.sbox[w & 0xff];
}

// InvMixColumns of one round-key word, for the equivalent inverse cipher.
inline uint32_t inv_mix(uint32_t w) {
    return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xff]] ^
           T.td[2][T.sbox[(w >> 8) & 0xff]] ^ T.td[3][T.sbox[w & 0xff]];
}

} // namespace

void aes_expand_key(aes_ctx* ctx, int blocklen, const unsigned char* key, int keylen) {
    (void)blocklen; // always 16 in this client
    int nk = keylen / 4;
    ctx->nr = nk + 6;
    int total = 4 * (ctx->nr + 1);
    uint32_t* w = ctx->keysched;
    for (int i = 0; i < nk; ++i)
        w[i] = get_u32_be(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = sub_word(rol32(temp, 8)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = 0; i < total; ++i)
        put_u32_be(ctx->hw_keys + 4 * i, w[i]);
    // Decryption keys: round keys in reverse order, inner ones InvMixColumn'd.
    for (int r = 0; r <= ctx->nr; ++r)
        for (int c = 0; c < 4; ++c) {
            uint32_t k = w[4 * (ctx->nr - r) + c];
            ctx->invkeysched[4 * r + c] = (r == 0 || r == ctx->nr) ? k : inv_mix(k);
        }
    for (uint32_t& v : ctx->iv)
        v = 0;
}

#define AES_ROUND(tab, a, b, c, d)                                                                 \
    (tab[0][(a) >> 24] ^ tab[1][((b) >> 16) & 0xff] ^ tab[2][((c) >> 8) & 0xff] ^ tab[3][(d)&0xff])

namespace {

// Rounds unrolled for each key size: the round count is a constant.
template <int NR> inline void encrypt_rounds(const uint32_t* k, uint32_t* block) {
    uint32_t s0 = block[0] ^ k[0], s1 = block[1] ^ k[1], s2 = block[2] ^ k[2], s3 = block[3] ^ k[3];
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        k += 4;
        uint32_t t0 = AES_ROUND(T.te, s0, s1, s2, s3) ^ k[0];
        uint32_t t1 = AES_ROUND(T.te, s1, s2, s3, s0) ^ k[1];
        uint32_t t2 = AES_ROUND(T.te, s2, s3, s0, s1) ^ k[2];
        uint32_t t3 = AES_ROUND(T.te, s3, s0, s1, s2) ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    k += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.sbox[a >> 24]) << 24) | (uint32_t(T.sbox[(b >> 16) & 0xff]) << 16) |
               (uint32_t(T.sbox[(c >> 8) & 0xff]) << 8) | T.sbox[d & 0xff];
    };
    block[0] = last(s0, s1, s2, s3) ^ k[0];
    block[1] = last(s1, s2, s3, s0) ^ k[1];
    block[2] = last(s2, s3, s0, s1) ^ k[2];
    block[3] = last(s3, s0, s1, s2) ^ k[3];
}

template <int NR> inline void decrypt_rounds(const uint32_t* k, uint32_t* block) {
    uint32_t s0 = block[0] ^ k[0], s1 = block[1] ^ k[1], s2 = block[2] ^ k[2], s3 = block[3] ^ k[3];
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        k += 4;
        uint32_t t0 = AES_ROUND(T.td, s0, s3, s2, s1) ^ k[0];
        uint32_t t1 = AES_ROUND(T.td, s1, s0, s3, s2) ^ k[1];
        uint32_t t2 = AES_ROUND(T.td, s2, s1, s0, s3) ^ k[2];
        uint32_t t3 = AES_ROUND(T.td, s3, s2, s1, s0) ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    k += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.inv_sbox[a >> 24]) << 24) |
               (uint32_t(T.inv_sbox[(b >> 16) & 0xff]) << 16) |
               (uint32_t(T.inv_sbox[(c >> 8) & 0xff]) << 8) | T.inv_sbox[d & 0xff];
    };
    block[0] = last(s0, s3, s2, s1) ^ k[0];
    block[1] = last(s1, s0, s3, s2) ^ k[1];
    block[2] = last(s2, s1, s0, s3) ^ k[2];
    block[3] = last(s3, s2, s1, s0) ^ k[3];
}

template <int NR> void sdctr(unsigned char* blk, int len, aes_ctx* ctx) {
    uint32_t c0 = ctx->iv[0], c1 = ctx->iv[1], c2 = ctx->iv[2], c3 = ctx->iv[3];
    for (; len >= 16; len -= 16, blk += 16) {
        uint32_t x[4] = {c0, c1, c2, c3};
        encrypt_rounds<NR>(ctx->keysched, x);
        for (int i = 0; i < 4; ++i)
            put_u32_be(blk + 4 * i, get_u32_be(blk + 4 * i) ^ x[i]);
        // One big-endian integer: carry from the last word towards the first.
        if (++c3 == 0 && ++c2 == 0 && ++c1 == 0) ++c0;
    }
    ctx->iv[0] = c0;
    ctx->iv[1] = c1;
    ctx->iv[2] = c2;
    ctx->iv[3] = c3;
}

} // namespace

void aes_encrypt_block(const aes_ctx* ctx, uint32_t block[4]) {
    switch (ctx->nr) {
    case 10:
        return encrypt_rounds<10>(ctx->keysched, block);
    case 12:
        return encrypt_rounds<12>(ctx->keysched, block);
    default:
        return encrypt_rounds<14>(ctx->keysched, block);
    }
}

void aes_decrypt_block(const aes_ctx* ctx, uint32_t block[4]) {
    switch (ctx->nr) {
    case 10:
        return decrypt_rounds<10>(ctx->invkeysched, block);
    case 12:
        return decrypt_rounds<12>(ctx->invkeysched, block);
    default:
        return decrypt_rounds<14>(ctx->invkeysched, block);
    }
}

void aes_cbc_enc(unsigned char* blk, int len, aes_ctx* ctx) {
    uint32_t iv[4] = {ctx->iv[0], ctx->iv[1], ctx->iv[2], ctx->iv[3]};
    for (; len >= 16; len -= 16, blk += 16) {
        for (int i = 0; i < 4; ++i)
            iv[i] ^= get_u32_be(blk + 4 * i);
        aes_encrypt_block(ctx, iv);
        for (int i = 0; i < 4; ++i)
            put_u32_be(blk + 4 * i, iv[i]);
    }
    for (int i = 0; i < 4; ++i)
        ctx->iv[i] = iv[i];
}

void aes_cbc_dec(unsigned char* blk, int len, aes_ctx* ctx) {
    uint32_t iv[4] = {ctx->iv[0], ctx->iv[1], ctx->iv[2], ctx->iv[3]};
    for (; len >= 16; len -= 16, blk += 16) {
        uint32_t x[4], c[4];
        for (int i = 0; i < 4; ++i)
            x[i] = c[i] = get_u32_be(blk + 4 * i);
        aes_decrypt_block(ctx, x);
        for (int i = 0; i < 4; ++i) {
            put_u32_be(blk + 4 * i, x[i] ^ iv[i]);
            iv[i] = c[i];
        }
    }
    for (int i = 0; i < 4; ++i)
        ctx->iv[i] = iv[i];
}

void aes_sdctr(unsigned char* blk, int len, aes_ctx* ctx) {
    if (aes_hw_available()) return aes_hw_sdctr(blk, len, ctx);
    aes_sdctr_tables(blk, len, ctx);
}

void aes_sdctr_tables(unsigned char* blk, int len, aes_ctx* ctx) {
    switch (ctx->nr) {
    case 10:
        return sdctr<10>(blk, len, ctx);
    case 12:
        return sdctr<12>(blk, len, ctx);
    default:
        return sdctr<14>(blk, len, ctx);
    }
}

void* aes_ctx_new() {
    return secret_new<aes_ctx>();
}
void aes_set_key128(void* ctx, const unsigned char* key) {
    aes_expand_key(static_cast<aes_ctx*>(ctx), 16, key, 16);
}
void aes_set_key192(void* ctx, const unsigned char* key) {
    aes_expand_key(static_cast<aes_ctx*>(ctx), 16, key, 24);
}
void aes_set_key256(void* ctx, const unsigned char* key) {
    aes_expand_key(static_cast<aes_ctx*>(ctx), 16, key, 32);
}
void aes_set_iv(void* ctx, const unsigned char* iv) {
    auto* c = static_cast<aes_ctx*>(ctx);
    for (int i = 0; i < 4; ++i)
        c->iv[i] = get_u32_be(iv + 4 * i);
}
void aes_ssh_cbc_enc(void* ctx, unsigned char* blk, int len) {
    aes_cbc_enc(blk, len, static_cast<aes_ctx*>(ctx));
}
void aes_ssh_cbc_dec(void* ctx, unsigned char* blk, int len) {
    aes_cbc_dec(blk, len, static_cast<aes_ctx*>(ctx));
}
void aes_ssh_ctr(void* ctx, unsigned char* blk, int len) {
    aes_sdctr(blk, len, static_cast<aes_ctx*>(ctx));
}
