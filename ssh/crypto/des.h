// DES and triple DES: SSH-2 CBC and SDCTR, SSH-1 inner CBC, key files, XDM.
#pragma once

#include <cstdint>

struct des_keysched {
    uint32_t k[32]; // two words per round
    uint32_t iv0, iv1;
};

void des_expand_key(uint32_t key_hi, uint32_t key_lo, des_keysched* sched);
void des_encipher(uint32_t out[2], uint32_t l, uint32_t r, const des_keysched* sched);
void des_decipher(uint32_t out[2], uint32_t l, uint32_t r, const des_keysched* sched);
void des_cbc_enc(unsigned char* blk, int len, des_keysched* sched);
void des_cbc_dec(unsigned char* blk, int len, des_keysched* sched);
// Inner CBC over three schedules, each with its own IV chain (SSH-1).
void des3_cbc_enc(unsigned char* blk, int len, des_keysched* scheds);
void des3_cbc_dec(unsigned char* blk, int len, des_keysched* scheds);
// Outer CBC and SDCTR around the EDE block; IV or counter in scheds[0].
void des3_outer_cbc_enc(unsigned char* blk, int len, des_keysched* scheds);
void des3_outer_cbc_dec(unsigned char* blk, int len, des_keysched* scheds);
void des3_sdctr(unsigned char* blk, int len, des_keysched* scheds);

void* des3_ctx_new();
void* des3_ssh1_ctx_new();
void* des_ctx_new();
void* des_ssh1_ctx_new();
void des3_set_key(void* ctx, const unsigned char* key); // 24 bytes
void des_set_key(void* ctx, const unsigned char* key);  // 8 bytes
void des_set_iv(void* ctx, const unsigned char* iv);
void des3_ssh1_sesskey(void* ctx, const unsigned char* key);
void des3_ssh1_encrypt(void* ctx, unsigned char* blk, int len);
void des3_ssh1_decrypt(void* ctx, unsigned char* blk, int len);
void des3_ssh2_cbc_enc(void* ctx, unsigned char* blk, int len);
void des3_ssh2_cbc_dec(void* ctx, unsigned char* blk, int len);
void des3_ssh2_ctr(void* ctx, unsigned char* blk, int len);
void des_ssh_cbc_enc(void* ctx, unsigned char* blk, int len);
void des_ssh2_cbc_dec(void* ctx, unsigned char* blk, int len);
void des_ssh1_sesskey(void* ctx, const unsigned char* key);
void des_ssh1_encrypt(void* ctx, unsigned char* blk, int len);
void des_ssh1_decrypt(void* ctx, unsigned char* blk, int len);
void des3_keyfile_decrypt(const unsigned char* key, unsigned char* blk, int len);
void des_set_key56(const unsigned char* key7, des_keysched* sched);
