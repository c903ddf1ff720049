#include "ssh/crypto/arcfour.h"

#include "ssh/base/memory.h"

#include <cstdlib>

void arcfour_set_key(arcfour_ctx* c, const unsigned char* key, int len) {
    for (int k = 0; k < 256; ++k)
        c->s[k] = static_cast<unsigned char>(k);
    unsigned char j = 0;
    for (int k = 0; k < 256; ++k) {
        j = static_cast<unsigned char>(j + c->s[k] + key[k % len]);
        unsigned char t = c->s[k];
        c->s[k] = c->s[j];
        c->s[j] = t;
    }
    c->i = c->j = 0;
}

void arcfour_crypt(arcfour_ctx* c, unsigned char* blk, int len) {
    unsigned char i = c->i, j = c->j;
    for (int k = 0; k < len; ++k) {
        i = static_cast<unsigned char>(i + 1);
        unsigned char si = c->s[i];
        j = static_cast<unsigned char>(j + si);
        unsigned char sj = c->s[j];
        c->s[i] = sj;
        c->s[j] = si;
        blk[k] ^= c->s[static_cast<unsigned char>(si + sj)];
    }
    c->i = i;
    c->j = j;
}

void* arcfour_ctx_new() {
    return secret_new<arcfour_ctx>();
}

static void set_key_discarding(void* ctx, const unsigned char* key, int len) {
    auto* c = static_cast<arcfour_ctx*>(ctx);
    arcfour_set_key(c, key, len);
    // The first keystream bytes leak key bits; they are thrown away.
    auto* junk = static_cast<unsigned char*>(checked_calloc(1536, 1));
    arcfour_crypt(c, junk, 1536);
    smemclr(junk, 1536);
    std::free(junk);
}

void arcfour128_set_key(void* ctx, const unsigned char* key) {
    set_key_discarding(ctx, key, 16);
}
void arcfour256_set_key(void* ctx, const unsigned char* key) {
    set_key_discarding(ctx, key, 32);
}
void arcfour_ssh_crypt(void* ctx, unsigned char* blk, int len) {
    arcfour_crypt(static_cast<arcfour_ctx*>(ctx), blk, len);
}
void arcfour_ssh_set_iv(void*, const unsigned char*) {}
