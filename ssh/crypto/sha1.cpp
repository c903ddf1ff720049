#include "ssh/crypto/hash_blocks.h"
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/sha.h"
#include "ssh/crypto/sha1_hw.h"

#include <cstring>

void sha1_init(sha1_state* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->h[4] = 0xc3d2e1f0;
    s->blkused = 0;
    s->len = 0;
}

// Message schedule computed in a 16-word ring as the rounds go.
#define SHA1_W(t)                                                                                  \
    (w[(t)&15] = rol32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define SHA1_R(a, b, c, d, e, f, k, x)                                                             \
    do {                                                                                           \
        e += rol32(a, 5) + (f) + (k) + (x);                                                        \
        b = rol32(b, 30);                                                                          \
    } while (0)
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_FIVE(t, F, k, W)                                                                      \
    SHA1_R(a, b, c, d, e, F(b, c, d), k, W(t));                                                    \
    SHA1_R(e, a, b, c, d, F(a, b, c), k, W(t + 1));                                                \
    SHA1_R(d, e, a, b, c, F(e, a, b), k, W(t + 2));                                                \
    SHA1_R(c, d, e, a, b, F(d, e, a), k, W(t + 3));                                                \
    SHA1_R(b, c, d, e, a, F(c, d, e), k, W(t + 4))
#define SHA1_W0(t) (w[t])

void sha1_transform(uint32_t h[5], const unsigned char* block) {
    if (sha1_hw_available()) return sha1_hw_transform(h, block);
    sha1_transform_portable(h, block);
}

void sha1_transform_portable(uint32_t h[5], const unsigned char* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = get_u32_be(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_FIVE(0, SHA1_F1, 0x5a827999, SHA1_W0);
    SHA1_FIVE(5, SHA1_F1, 0x5a827999, SHA1_W0);
    SHA1_FIVE(10, SHA1_F1, 0x5a827999, SHA1_W0);
    SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5a827999, w[15]);
    SHA1_R(e, a, b, c, d, SHA1_F1(a, b, c), 0x5a827999, SHA1_W(16));
    SHA1_R(d, e, a, b, c, SHA1_F1(e, a, b), 0x5a827999, SHA1_W(17));
    SHA1_R(c, d, e, a, b, SHA1_F1(d, e, a), 0x5a827999, SHA1_W(18));
    SHA1_R(b, c, d, e, a, SHA1_F1(c, d, e), 0x5a827999, SHA1_W(19));
    SHA1_FIVE(20, SHA1_F2, 0x6ed9eba1, SHA1_W);
    SHA1_FIVE(25, SHA1_F2, 0x6ed9eba1, SHA1_W);
    SHA1_FIVE(30, SHA1_F2, 0x6ed9eba1, SHA1_W);
    SHA1_FIVE(35, SHA1_F2, 0x6ed9eba1, SHA1_W);
    SHA1_FIVE(40, SHA1_F3, 0x8f1bbcdc, SHA1_W);
    SHA1_FIVE(45, SHA1_F3, 0x8f1bbcdc, SHA1_W);
    SHA1_FIVE(50, SHA1_F3, 0x8f1bbcdc, SHA1_W);
    SHA1_FIVE(55, SHA1_F3, 0x8f1bbcdc, SHA1_W);
    SHA1_FIVE(60, SHA1_F2, 0xca62c1d6, SHA1_W);
    SHA1_FIVE(65, SHA1_F2, 0xca62c1d6, SHA1_W);
    SHA1_FIVE(70, SHA1_F2, 0xca62c1d6, SHA1_W);
    SHA1_FIVE(75, SHA1_F2, 0xca62c1d6, SHA1_W);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void sha1_update(sha1_state* s, const void* data, int len) {
    s->len += static_cast<uint64_t>(len);
    hash_feed_blocks(s->h, s->block, s->blkused, data, len, sha1_transform);
}

void sha1_final(sha1_state* s, unsigned char digest[20]) {
    uint64_t bits = s->len * 8;
    unsigned char pad[72] = {0x80};
    int padlen = (s->blkused < 56 ? 56 : 120) - s->blkused;
    sha1_update(s, pad, padlen);
    unsigned char lenbytes[8];
    put_u64_be(lenbytes, bits);
    sha1_update(s, lenbytes, 8);
    for (int i = 0; i < 5; ++i)
        put_u32_be(digest + 4 * i, s->h[i]);
    smemclr(s, sizeof *s);
}

void sha1_digest(const void* data, int len, unsigned char digest[20]) {
    sha1_state s;
    sha1_init(&s);
    sha1_update(&s, data, len);
    sha1_final(&s, digest);
}

void* sha1_hash_new() {
    auto* s = secret_new<sha1_state>();
    sha1_init(s);
    return s;
}

void sha1_hash_bytes(void* state, const void* data, int len) {
    sha1_update(static_cast<sha1_state*>(state), data, len);
}

void sha1_hash_final(void* state, unsigned char* digest) {
    sha1_final(static_cast<sha1_state*>(state), digest);
    secret_free(state);
}

const hash_desc ssh_sha1 = {sha1_hash_new, sha1_hash_bytes, sha1_hash_final, 20, "SHA-1"};
