// Arcfour (RC4) with the 1536-byte discard of SSH-2.
#pragma once

struct arcfour_ctx {
    unsigned char i, j;
    unsigned char s[256];
};

void arcfour_set_key(arcfour_ctx* ctx, const unsigned char* key, int len);
void arcfour_crypt(arcfour_ctx* ctx, unsigned char* blk, int len);

void* arcfour_ctx_new();
void arcfour128_set_key(void* ctx, const unsigned char* key);
void arcfour256_set_key(void* ctx, const unsigned char* key);
void arcfour_ssh_crypt(void* ctx, unsigned char* blk, int len);
void arcfour_ssh_set_iv(void* ctx, const unsigned char* iv);
