#include "ssh/crypto/hash_blocks.h"
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/sha.h"

#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

} // namespace

void sha256_init(sha256_state* s) {
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(s->h, iv, sizeof iv);
    s->blkused = 0;
    s->len = 0;
}

#define S256_ROUND(a, b, c, d, e, f, g, h, i)                                                      \
    do {                                                                                           \
        uint32_t t1 =                                                                              \
            h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + (g ^ (e & (f ^ g))) + K[i] + w[i];   \
        uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) | (c & (a | b)));     \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)

void sha256_block(uint32_t hh[8], const unsigned char* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = get_u32_be(block + 4 * i);
#pragma GCC unroll 48
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = hh[0], b = hh[1], c = hh[2], d = hh[3], e = hh[4], f = hh[5], g = hh[6], h = hh[7];
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) {
        S256_ROUND(a, b, c, d, e, f, g, h, i);
        S256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        S256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        S256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        S256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        S256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        S256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        S256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    hh[0] += a;
    hh[1] += b;
    hh[2] += c;
    hh[3] += d;
    hh[4] += e;
    hh[5] += f;
    hh[6] += g;
    hh[7] += h;
}

void sha256_update(sha256_state* s, const void* data, int len) {
    s->len += static_cast<uint64_t>(len);
    hash_feed_blocks(s->h, s->block, s->blkused, data, len, sha256_block);
}

void sha256_final(sha256_state* s, unsigned char digest[32]) {
    uint64_t bits = s->len * 8;
    unsigned char pad[72] = {0x80};
    int padlen = (s->blkused < 56 ? 56 : 120) - s->blkused;
    sha256_update(s, pad, padlen);
    unsigned char lenbytes[8];
    put_u64_be(lenbytes, bits);
    sha256_update(s, lenbytes, 8);
    for (int i = 0; i < 8; ++i)
        put_u32_be(digest + 4 * i, s->h[i]);
    smemclr(s, sizeof *s);
}

void sha256_digest(const void* data, int len, unsigned char digest[32]) {
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, data, len);
    sha256_final(&s, digest);
}

void* sha256_hash_new() {
    auto* s = secret_new<sha256_state>();
    sha256_init(s);
    return s;
}

void sha256_hash_bytes(void* state, const void* data, int len) {
    sha256_update(static_cast<sha256_state*>(state), data, len);
}

void sha256_hash_final(void* state, unsigned char* digest) {
    sha256_final(static_cast<sha256_state*>(state), digest);
    secret_free(state);
}

const hash_desc ssh_sha256 = {sha256_hash_new, sha256_hash_bytes, sha256_hash_final, 32, "SHA-256"};
