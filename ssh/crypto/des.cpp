#include "ssh/crypto/des.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"

namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit n (1 = most significant) of a w-bit value.
constexpr uint64_t bit_of(uint64_t v, int n, int w) {
    return (v >> (w - n)) & 1;
}

struct Tables {
    uint32_t sp[8][64];  // S-box i then P, indexed by the 6-bit input
    uint64_t ip[8][256]; // initial permutation, one table per input byte
    uint64_t fp[8][256]; // its inverse
};

constexpr Tables make_tables() {
    Tables t{};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 64; ++b) {
            int row = ((b >> 4) & 2) | (b & 1);
            int col = (b >> 1) & 15;
            uint32_t s = kS[i][row * 16 + col];
            uint32_t out = 0;
            for (int k = 1; k <= 32; ++k) {
                int in = kP[k - 1];
                if (in > 4 * i && in <= 4 * i + 4 && ((s >> (3 - (in - 4 * i - 1))) & 1))
                    out |= 1u << (32 - k);
            }
            t.sp[i][b] = out;
        }
    uint8_t inv[64] = {};
    for (int o = 0; o < 64; ++o)
        inv[kIP[o] - 1] = uint8_t(o + 1);
    // Where each input bit lands, then each byte value as the union of its bits.
    uint64_t ip_bit[64] = {}, fp_bit[64] = {};
    for (int o = 1; o <= 64; ++o) {
        ip_bit[kIP[o - 1] - 1] = uint64_t(1) << (64 - o);
        fp_bit[inv[o - 1] - 1] = uint64_t(1) << (64 - o);
    }
    for (int j = 0; j < 8; ++j)
        for (int v = 1; v < 256; ++v) {
            int low = 0;
            while (!((v >> low) & 1))
                ++low;
            int in_bit = 8 * j + (7 - low); // 0 = the block's most significant bit
            t.ip[j][v] = t.ip[j][v & (v - 1)] | ip_bit[in_bit];
            t.fp[j][v] = t.fp[j][v & (v - 1)] | fp_bit[in_bit];
        }
    return t;
}

constexpr Tables T = make_tables();

inline uint64_t permute(const uint64_t (&tab)[8][256], uint64_t x) {
    return tab[0][x >> 56] | tab[1][(x >> 48) & 0xff] | tab[2][(x >> 40) & 0xff] |
           tab[3][(x >> 32) & 0xff] | tab[4][(x >> 24) & 0xff] | tab[5][(x >> 16) & 0xff] |
           tab[6][(x >> 8) & 0xff] | tab[7][x & 0xff];
}

inline uint32_t f(uint32_t r, const uint32_t* k) {
    uint32_t x = rol32(r, 5) ^ k[0];
    uint32_t y = rol32(r, 1) ^ k[1];
    return T.sp[0][x & 63] ^ T.sp[6][(x >> 8) & 63] ^ T.sp[4][(x >> 16) & 63] ^
           T.sp[2][(x >> 24) & 63] ^ T.sp[7][y & 63] ^ T.sp[5][(y >> 8) & 63] ^
           T.sp[3][(y >> 16) & 63] ^ T.sp[1][(y >> 24) & 63];
}

// Sixteen rounds on permuted halves; leaves the swapped pre-output in (l, r).
inline void rounds(uint32_t& l, uint32_t& r, const uint32_t* k, bool decrypt) {
    if (!decrypt) {
        for (int i = 0; i < 32; i += 4) {
            l ^= f(r, k + i);
            r ^= f(l, k + i + 2);
        }
    } else {
        for (int i = 30; i >= 0; i -= 4) {
            l ^= f(r, k + i);
            r ^= f(l, k + i - 2);
        }
    }
    uint32_t t = l;
    l = r;
    r = t;
}

inline void ip(uint32_t& l, uint32_t& r) {
    uint64_t x = permute(T.ip, (uint64_t(l) << 32) | r);
    l = uint32_t(x >> 32);
    r = uint32_t(x);
}

inline void fp(uint32_t& l, uint32_t& r) {
    uint64_t x = permute(T.fp, (uint64_t(l) << 32) | r);
    l = uint32_t(x >> 32);
    r = uint32_t(x);
}

inline void ede_encrypt(uint32_t& l, uint32_t& r, const des_keysched* s) {
    ip(l, r);
    rounds(l, r, s[0].k, false);
    rounds(l, r, s[1].k, true);
    rounds(l, r, s[2].k, false);
    fp(l, r);
}

inline void ede_decrypt(uint32_t& l, uint32_t& r, const des_keysched* s) {
    ip(l, r);
    rounds(l, r, s[2].k, true);
    rounds(l, r, s[1].k, false);
    rounds(l, r, s[0].k, true);
    fp(l, r);
}

struct des3_ssh1_ctx {
    des_keysched s[6]; // three for sending, three for receiving
};

} // namespace

void des_expand_key(uint32_t key_hi, uint32_t key_lo, des_keysched* sched) {
    uint64_t key = (uint64_t(key_hi) << 32) | key_lo;
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | uint32_t(bit_of(key, kPC1[i], 64));
        d = (d << 1) | uint32_t(bit_of(key, kPC1[28 + i], 64));
    }
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t cd = (uint64_t(c) << 28) | d;
        uint64_t sub = 0;
        for (int i = 0; i < 48; ++i)
            sub = (sub << 1) | bit_of(cd, kPC2[i], 56);
        uint32_t chunk[8];
        for (int i = 0; i < 8; ++i)
            chunk[i] = uint32_t(sub >> (42 - 6 * i)) & 63;
        // Laid out as the rotated halves of the round function expect.
        sched->k[2 * round] = chunk[0] | (chunk[2] << 24) | (chunk[4] << 16) | (chunk[6] << 8);
        sched->k[2 * round + 1] = (chunk[1] << 24) | (chunk[3] << 16) | (chunk[5] << 8) | chunk[7];
    }
    sched->iv0 = sched->iv1 = 0;
}

void des_encipher(uint32_t out[2], uint32_t l, uint32_t r, const des_keysched* sched) {
    ip(l, r);
    rounds(l, r, sched->k, false);
    fp(l, r);
    out[0] = l;
    out[1] = r;
}

void des_decipher(uint32_t out[2], uint32_t l, uint32_t r, const des_keysched* sched) {
    ip(l, r);
    rounds(l, r, sched->k, true);
    fp(l, r);
    out[0] = l;
    out[1] = r;
}

void des_cbc_enc(unsigned char* blk, int len, des_keysched* s) {
    uint32_t iv0 = s->iv0, iv1 = s->iv1, out[2];
    for (; len >= 8; len -= 8, blk += 8) {
        des_encipher(out, iv0 ^ get_u32_be(blk), iv1 ^ get_u32_be(blk + 4), s);
        iv0 = out[0];
        iv1 = out[1];
        put_u32_be(blk, iv0);
        put_u32_be(blk + 4, iv1);
    }
    s->iv0 = iv0;
    s->iv1 = iv1;
}

void des_cbc_dec(unsigned char* blk, int len, des_keysched* s) {
    uint32_t iv0 = s->iv0, iv1 = s->iv1, out[2];
    for (; len >= 8; len -= 8, blk += 8) {
        uint32_t c0 = get_u32_be(blk), c1 = get_u32_be(blk + 4);
        des_decipher(out, c0, c1, s);
        put_u32_be(blk, out[0] ^ iv0);
        put_u32_be(blk + 4, out[1] ^ iv1);
        iv0 = c0;
        iv1 = c1;
    }
    s->iv0 = iv0;
    s->iv1 = iv1;
}

void des3_cbc_enc(unsigned char* blk, int len, des_keysched* scheds) {
    des_cbc_enc(blk, len, &scheds[0]);
    des_cbc_dec(blk, len, &scheds[1]);
    des_cbc_enc(blk, len, &scheds[2]);
}

void des3_cbc_dec(unsigned char* blk, int len, des_keysched* scheds) {
    des_cbc_dec(blk, len, &scheds[2]);
    des_cbc_enc(blk, len, &scheds[1]);
    des_cbc_dec(blk, len, &scheds[0]);
}

void des3_outer_cbc_enc(unsigned char* blk, int len, des_keysched* s) {
    uint32_t l = s[0].iv0, r = s[0].iv1;
    for (; len >= 8; len -= 8, blk += 8) {
        l ^= get_u32_be(blk);
        r ^= get_u32_be(blk + 4);
        ede_encrypt(l, r, s);
        put_u32_be(blk, l);
        put_u32_be(blk + 4, r);
    }
    s[0].iv0 = l;
    s[0].iv1 = r;
}

void des3_outer_cbc_dec(unsigned char* blk, int len, des_keysched* s) {
    uint32_t iv0 = s[0].iv0, iv1 = s[0].iv1;
    for (; len >= 8; len -= 8, blk += 8) {
        uint32_t c0 = get_u32_be(blk), c1 = get_u32_be(blk + 4);
        uint32_t l = c0, r = c1;
        ede_decrypt(l, r, s);
        put_u32_be(blk, l ^ iv0);
        put_u32_be(blk + 4, r ^ iv1);
        iv0 = c0;
        iv1 = c1;
    }
    s[0].iv0 = iv0;
    s[0].iv1 = iv1;
}

void des3_sdctr(unsigned char* blk, int len, des_keysched* s) {
    for (; len >= 8; len -= 8, blk += 8) {
        uint32_t l = s[0].iv0, r = s[0].iv1;
        ede_encrypt(l, r, s);
        put_u32_be(blk, get_u32_be(blk) ^ l);
        put_u32_be(blk + 4, get_u32_be(blk + 4) ^ r);
        if (++s[0].iv1 == 0) ++s[0].iv0;
    }
}

void* des3_ctx_new() {
    return secret_alloc(3 * sizeof(des_keysched));
}
void* des3_ssh1_ctx_new() {
    return secret_new<des3_ssh1_ctx>();
}
void* des_ctx_new() {
    return secret_alloc(sizeof(des_keysched));
}
void* des_ssh1_ctx_new() {
    return secret_alloc(2 * sizeof(des_keysched));
}

static void expand8(const unsigned char* key, des_keysched* s) {
    des_expand_key(get_u32_be(key), get_u32_be(key + 4), s);
}

void des3_set_key(void* ctx, const unsigned char* key) {
    auto* s = static_cast<des_keysched*>(ctx);
    for (int i = 0; i < 3; ++i)
        expand8(key + 8 * i, &s[i]);
}

void des_set_key(void* ctx, const unsigned char* key) {
    expand8(key, static_cast<des_keysched*>(ctx));
}

void des_set_iv(void* ctx, const unsigned char* iv) {
    auto* s = static_cast<des_keysched*>(ctx);
    s->iv0 = get_u32_be(iv);
    s->iv1 = get_u32_be(iv + 4);
}

void des3_ssh1_sesskey(void* ctx, const unsigned char* key) {
    auto* c = static_cast<des3_ssh1_ctx*>(ctx);
    for (int i = 0; i < 3; ++i) {
        expand8(key + 8 * i, &c->s[i]);
        expand8(key + 8 * i, &c->s[3 + i]);
    }
}

void des3_ssh1_encrypt(void* ctx, unsigned char* blk, int len) {
    des3_cbc_enc(blk, len, static_cast<des3_ssh1_ctx*>(ctx)->s);
}

void des3_ssh1_decrypt(void* ctx, unsigned char* blk, int len) {
    des3_cbc_dec(blk, len, static_cast<des3_ssh1_ctx*>(ctx)->s + 3);
}

void des3_ssh2_cbc_enc(void* ctx, unsigned char* blk, int len) {
    des3_outer_cbc_enc(blk, len, static_cast<des_keysched*>(ctx));
}

void des3_ssh2_cbc_dec(void* ctx, unsigned char* blk, int len) {
    des3_outer_cbc_dec(blk, len, static_cast<des_keysched*>(ctx));
}

void des3_ssh2_ctr(void* ctx, unsigned char* blk, int len) {
    des3_sdctr(blk, len, static_cast<des_keysched*>(ctx));
}

void des_ssh_cbc_enc(void* ctx, unsigned char* blk, int len) {
    des_cbc_enc(blk, len, static_cast<des_keysched*>(ctx));
}

void des_ssh2_cbc_dec(void* ctx, unsigned char* blk, int len) {
    des_cbc_dec(blk, len, static_cast<des_keysched*>(ctx));
}

void des_ssh1_sesskey(void* ctx, const unsigned char* key) {
    auto* s = static_cast<des_keysched*>(ctx);
    expand8(key, &s[0]);
    expand8(key, &s[1]);
}

void des_ssh1_encrypt(void* ctx, unsigned char* blk, int len) {
    des_cbc_enc(blk, len, &static_cast<des_keysched*>(ctx)[0]);
}

void des_ssh1_decrypt(void* ctx, unsigned char* blk, int len) {
    des_cbc_dec(blk, len, &static_cast<des_keysched*>(ctx)[1]);
}

void des3_keyfile_decrypt(const unsigned char* key, unsigned char* blk, int len) {
    des_keysched s[3];
    expand8(key, &s[0]);
    expand8(key + 8, &s[1]);
    expand8(key, &s[2]);
    des3_cbc_dec(blk, len, s);
    smemclr(s, sizeof s);
}

void des_set_key56(const unsigned char* key7, des_keysched* sched) {
    unsigned char key[8];
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | key7[i];
    for (int i = 0; i < 8; ++i)
        key[i] = uint8_t(((bits >> (49 - 7 * i)) & 0x7f) << 1);
    expand8(key, sched);
    smemclr(key, sizeof key);
}
