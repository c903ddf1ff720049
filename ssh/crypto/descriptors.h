// The algorithm descriptor tables of the SSH client. Each table is constant;
// the protocol code picks entries by name and works through the slots only.
#pragma once

#include <cstdint>

constexpr unsigned SSH_CIPHER_IS_CBC = 1; // the packet layer sends an IGNORE first

struct cipher2_desc {
    void* (*make_context)();
    void (*free_context)(void* ctx);
    void (*set_iv)(void* ctx, const unsigned char* iv);   // block size bytes
    void (*set_key)(void* ctx, const unsigned char* key); // key bits / 8 bytes
    void (*encrypt)(void* ctx, unsigned char* blk, int len);
    void (*decrypt)(void* ctx, unsigned char* blk, int len);
    const char* name;
    int blksize;
    int keylen; // bits
    unsigned flags;
    const char* text_name;
};

struct cipher_list {
    int count;
    const cipher2_desc* const* list;
};

struct cipher1_desc {
    void* (*make_context)();
    void (*free_context)(void* ctx);
    void (*sesskey)(void* ctx, const unsigned char* key); // 32 bytes
    void (*encrypt)(void* ctx, unsigned char* blk, int len);
    void (*decrypt)(void* ctx, unsigned char* blk, int len);
    int blksize;
    const char* text_name;
};

struct mac_desc {
    void* (*make_context)();
    void (*free_context)(void* ctx);
    void (*set_key)(void* ctx, const unsigned char* key);
    // The MAC goes (or is expected) right after the len packet bytes.
    void (*generate)(void* ctx, unsigned char* blk, int len, uint32_t seq);
    int (*verify)(void* ctx, unsigned char* blk, int len, uint32_t seq);
    const char* name;
    int len;
    const char* text_name;
};

struct hash_desc {
    void* (*init)();
    void (*bytes)(void* state, const void* data, int len);
    void (*final)(void* state, unsigned char* digest); // also frees the state
    int hlen;
    const char* text_name;
};

// Host and user key algorithms, slots in this order.
struct signkey_desc {
    void* (*newkey)(const unsigned char* blob, int len);
    void (*freekey)(void* key);
    char* (*fmtkey)(void* key);
    unsigned char* (*public_blob)(void* key, int* len);
    unsigned char* (*private_blob)(void* key, int* len);
    void* (*createkey)(const unsigned char* pub, int publen, const unsigned char* priv,
                       int privlen);
    void* (*openssh_createkey)(const unsigned char** blob, int* len);
    // Returns the length needed; writes only when it fits.
    int (*openssh_fmtkey)(void* key, unsigned char* blob, int len);
    int (*pubkey_bits)(const unsigned char* blob, int len);
    char* (*fingerprint)(void* key);
    int (*verifysig)(void* key, const char* sig, int siglen, const char* data, int datalen);
    unsigned char* (*sign)(void* key, const char* data, int datalen, int* siglen);
    const char* name;
    const char* keytype; // key type word of the host-key store
};

// The shared free operation of cipher and MAC contexts: wipes, then frees.
void cipher_ctx_free(void* ctx);
