// HMAC-SHA1 and HMAC-MD5 (RFC 2104) and the SSH-2 packet MACs.
#pragma once

#include "ssh/crypto/descriptors.h"
#include "ssh/crypto/md5.h"
#include "ssh/crypto/sha.h"

#include <cstdint>

struct hmac_sha1_ctx {
    sha1_state inner, outer; // after the key XOR 0x36 block, after the key XOR 0x5C block
};

struct hmac_md5_ctx {
    md5_state inner, outer;
};

void* hmac_sha1_make_context();
void hmac_sha1_set_key_len(void* ctx, const unsigned char* key, int len);
void hmac_sha1_set_key20(void* ctx, const unsigned char* key);
void hmac_sha1_set_key16(void* ctx, const unsigned char* key);
// MAC of sequence number and packet (SSH-2).
void hmac_sha1_compute(void* ctx, uint32_t seq, const unsigned char* blk, int len,
                       unsigned char out[20]);
// Plain HMAC of data, with no sequence number.
void hmac_sha1_data(void* ctx, const unsigned char* data, int len, unsigned char out[20]);
void hmac_sha1_generate(void* ctx, unsigned char* blk, int len, uint32_t seq);
int hmac_sha1_verify(void* ctx, unsigned char* blk, int len, uint32_t seq);
void hmac_sha1_96_generate(void* ctx, unsigned char* blk, int len, uint32_t seq);
int hmac_sha1_96_verify(void* ctx, unsigned char* blk, int len, uint32_t seq);

void* hmac_md5_make_context();
void hmac_md5_set_key_len(void* ctx, const unsigned char* key, int len);
void hmac_md5_set_key(void* ctx, const unsigned char* key);
void hmac_md5_compute(void* ctx, uint32_t seq, const unsigned char* blk, int len,
                      unsigned char out[16]);
void hmac_md5_data(void* ctx, const unsigned char* data, int len, unsigned char out[16]);
void hmac_md5_generate(void* ctx, unsigned char* blk, int len, uint32_t seq);
int hmac_md5_verify(void* ctx, unsigned char* blk, int len, uint32_t seq);

extern const mac_desc ssh_hmac_sha1, ssh_hmac_sha1_96, ssh_hmac_sha1_buggy, ssh_hmac_sha1_96_buggy,
    ssh_hmac_md5;
