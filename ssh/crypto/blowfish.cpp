#include "ssh/crypto/blowfish.h"

#include "ssh/crypto/blowfish_tables.h"
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"

#include <cstring>

namespace {

inline uint32_t F(const blowfish_ctx* c, uint32_t x) {
    return ((c->s[0][x >> 24] + c->s[1][(x >> 16) & 0xff]) ^ c->s[2][(x >> 8) & 0xff]) +
           c->s[3][x & 0xff];
}

using WordGet = uint32_t (*)(const unsigned char*);
using WordPut = void (*)(unsigned char*, uint32_t);

template <WordGet get, WordPut put> void cbc_enc(blowfish_ctx* c, unsigned char* blk, int len) {
    uint32_t l = c->iv0, r = c->iv1;
    for (; len >= 8; len -= 8, blk += 8) {
        l ^= get(blk);
        r ^= get(blk + 4);
        blowfish_encrypt_block(c, l, r);
        put(blk, l);
        put(blk + 4, r);
    }
    c->iv0 = l;
    c->iv1 = r;
}

template <WordGet get, WordPut put> void cbc_dec(blowfish_ctx* c, unsigned char* blk, int len) {
    uint32_t iv0 = c->iv0, iv1 = c->iv1;
    for (; len >= 8; len -= 8, blk += 8) {
        uint32_t c0 = get(blk), c1 = get(blk + 4), l = c0, r = c1;
        blowfish_decrypt_block(c, l, r);
        put(blk, l ^ iv0);
        put(blk + 4, r ^ iv1);
        iv0 = c0;
        iv1 = c1;
    }
    c->iv0 = iv0;
    c->iv1 = iv1;
}

} // namespace

void blowfish_encrypt_block(const blowfish_ctx* c, uint32_t& l, uint32_t& r) {
    uint32_t xl = l, xr = r;
    for (int i = 0; i < 16; i += 2) {
        xl ^= c->p[i];
        xr ^= F(c, xl);
        xr ^= c->p[i + 1];
        xl ^= F(c, xr);
    }
    l = xr ^ c->p[17];
    r = xl ^ c->p[16];
}

void blowfish_decrypt_block(const blowfish_ctx* c, uint32_t& l, uint32_t& r) {
    uint32_t xl = l, xr = r;
    for (int i = 17; i > 1; i -= 2) {
        xl ^= c->p[i];
        xr ^= F(c, xl);
        xr ^= c->p[i - 1];
        xl ^= F(c, xr);
    }
    l = xr ^ c->p[0];
    r = xl ^ c->p[1];
}

void blowfish_expand_key(blowfish_ctx* c, const unsigned char* key, int len) {
    std::memcpy(c->p, blowfish_init_p, sizeof c->p);
    std::memcpy(c->s, blowfish_init_s, sizeof c->s);
    for (int i = 0, k = 0; i < 18; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b, k = (k + 1) % len)
            w = (w << 8) | key[k];
        c->p[i] ^= w;
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        blowfish_encrypt_block(c, l, r);
        c->p[i] = l;
        c->p[i + 1] = r;
    }
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 256; i += 2) {
            blowfish_encrypt_block(c, l, r);
            c->s[s][i] = l;
            c->s[s][i + 1] = r;
        }
    c->iv0 = c->iv1 = 0;
}

void* blowfish2_ctx_new() {
    return secret_new<blowfish_ctx>();
}
void* blowfish1_ctx_new() {
    return secret_alloc(2 * sizeof(blowfish_ctx));
}

void blowfish_set_key128(void* ctx, const unsigned char* key) {
    blowfish_expand_key(static_cast<blowfish_ctx*>(ctx), key, 16);
}

void blowfish_set_key256(void* ctx, const unsigned char* key) {
    blowfish_expand_key(static_cast<blowfish_ctx*>(ctx), key, 32);
}

void blowfish_set_iv(void* ctx, const unsigned char* iv) {
    auto* c = static_cast<blowfish_ctx*>(ctx);
    c->iv0 = get_u32_be(iv);
    c->iv1 = get_u32_be(iv + 4);
}

void blowfish1_set_sesskey(void* ctx, const unsigned char* key) {
    auto* c = static_cast<blowfish_ctx*>(ctx);
    blowfish_expand_key(&c[0], key, 32);
    std::memcpy(&c[1], &c[0], sizeof c[0]);
}

void blowfish1_encrypt(void* ctx, unsigned char* blk, int len) {
    cbc_enc<get_u32_le, put_u32_le>(&static_cast<blowfish_ctx*>(ctx)[0], blk, len);
}

void blowfish1_decrypt(void* ctx, unsigned char* blk, int len) {
    cbc_dec<get_u32_le, put_u32_le>(&static_cast<blowfish_ctx*>(ctx)[1], blk, len);
}

void blowfish2_cbc_enc(void* ctx, unsigned char* blk, int len) {
    cbc_enc<get_u32_be, put_u32_be>(static_cast<blowfish_ctx*>(ctx), blk, len);
}

void blowfish2_cbc_dec(void* ctx, unsigned char* blk, int len) {
    cbc_dec<get_u32_be, put_u32_be>(static_cast<blowfish_ctx*>(ctx), blk, len);
}

void blowfish2_ctr(void* ctx, unsigned char* blk, int len) {
    auto* c = static_cast<blowfish_ctx*>(ctx);
    for (; len >= 8; len -= 8, blk += 8) {
        uint32_t l = c->iv0, r = c->iv1;
        blowfish_encrypt_block(c, l, r);
        put_u32_be(blk, get_u32_be(blk) ^ l);
        put_u32_be(blk + 4, get_u32_be(blk + 4) ^ r);
        if (++c->iv1 == 0) ++c->iv0;
    }
}
