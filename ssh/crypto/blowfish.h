// Blowfish: SSH-2 CBC and SDCTR (big-endian words), SSH-1 CBC (little-endian).
#pragma once

#include <cstdint>

struct blowfish_ctx {
    uint32_t p[18];
    uint32_t s[4][256];
    uint32_t iv0, iv1;
};

void blowfish_expand_key(blowfish_ctx* ctx, const unsigned char* key, int len);
void blowfish_encrypt_block(const blowfish_ctx* ctx, uint32_t& l, uint32_t& r);
void blowfish_decrypt_block(const blowfish_ctx* ctx, uint32_t& l, uint32_t& r);

void* blowfish2_ctx_new();
void* blowfish1_ctx_new(); // one context per direction
void blowfish_set_key128(void* ctx, const unsigned char* key);
void blowfish_set_key256(void* ctx, const unsigned char* key);
void blowfish_set_iv(void* ctx, const unsigned char* iv);
void blowfish1_set_sesskey(void* ctx, const unsigned char* key);
void blowfish1_encrypt(void* ctx, unsigned char* blk, int len);
void blowfish1_decrypt(void* ctx, unsigned char* blk, int len);
void blowfish2_cbc_enc(void* ctx, unsigned char* blk, int len);
void blowfish2_cbc_dec(void* ctx, unsigned char* blk, int len);
void blowfish2_ctr(void* ctx, unsigned char* blk, int len);
