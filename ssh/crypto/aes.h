// AES (128, 192 and 256-bit keys) with CBC and SDCTR for SSH-2 and key files.
#pragma once

#include <cstdint>

struct aes_ctx {
    uint32_t keysched[15 * 4];
    uint32_t invkeysched[15 * 4];
    // The encryption round keys as the processor's AES instructions take
    // them: each round's four words big-endian, round after round.
    unsigned char hw_keys[15 * 16];
    int nr;         // rounds: 10, 12 or 14
    uint32_t iv[4]; // IV or counter, big-endian words
};

void aes_expand_key(aes_ctx* ctx, int blocklen, const unsigned char* key, int keylen);
void aes_encrypt_block(const aes_ctx* ctx, uint32_t block[4]);
void aes_decrypt_block(const aes_ctx* ctx, uint32_t block[4]);
void aes_cbc_enc(unsigned char* blk, int len, aes_ctx* ctx);
void aes_cbc_dec(unsigned char* blk, int len, aes_ctx* ctx);
// Counter mode through the processor's AES unit where it has one, else
// through aes_sdctr_tables; both give the same bytes.
void aes_sdctr(unsigned char* blk, int len, aes_ctx* ctx);
void aes_sdctr_tables(unsigned char* blk, int len, aes_ctx* ctx);

void* aes_ctx_new();
void aes_set_key128(void* ctx, const unsigned char* key);
void aes_set_key192(void* ctx, const unsigned char* key);
void aes_set_key256(void* ctx, const unsigned char* key);
void aes_set_iv(void* ctx, const unsigned char* iv);
void aes_ssh_cbc_enc(void* ctx, unsigned char* blk, int len);
void aes_ssh_cbc_dec(void* ctx, unsigned char* blk, int len);
void aes_ssh_ctr(void* ctx, unsigned char* blk, int len);
