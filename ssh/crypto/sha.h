// SHA-1 (FIPS 180), SHA-256 and SHA-512 (FIPS 180-2), and the hash
// descriptors the key exchange uses.
#pragma once

#include "ssh/crypto/descriptors.h"

#include <cstdint>

struct sha1_state {
    uint32_t h[5];
    unsigned char block[64];
    int blkused;
    uint64_t len;
};

void sha1_init(sha1_state* s);
// One 64-byte block into the five chaining words.
// One block through the processor's SHA unit where it has one, else
// through sha1_transform_portable; both give the same state.
void sha1_transform(uint32_t h[5], const unsigned char* block);
void sha1_transform_portable(uint32_t h[5], const unsigned char* block);
void sha1_update(sha1_state* s, const void* data, int len);
void sha1_final(sha1_state* s, unsigned char digest[20]);
void sha1_digest(const void* data, int len, unsigned char digest[20]);
void* sha1_hash_new();
void sha1_hash_bytes(void* state, const void* data, int len);
void sha1_hash_final(void* state, unsigned char* digest);

struct sha256_state {
    uint32_t h[8];
    unsigned char block[64];
    int blkused;
    uint64_t len;
};

void sha256_init(sha256_state* s);
void sha256_block(uint32_t h[8], const unsigned char* block);
void sha256_update(sha256_state* s, const void* data, int len);
void sha256_final(sha256_state* s, unsigned char digest[32]);
void sha256_digest(const void* data, int len, unsigned char digest[32]);
void* sha256_hash_new();
void sha256_hash_bytes(void* state, const void* data, int len);
void sha256_hash_final(void* state, unsigned char* digest);

struct sha512_state {
    uint64_t h[8];
    unsigned char block[128];
    int blkused;
    uint64_t len_hi, len_lo; // 128-bit byte count
};

void sha512_init(sha512_state* s);
void sha512_block(uint64_t h[8], const unsigned char* block);
void sha512_update(sha512_state* s, const void* data, int len);
void sha512_final(sha512_state* s, unsigned char digest[64]);
void sha512_digest(const void* data, int len, unsigned char digest[64]);

extern const hash_desc ssh_sha1;
extern const hash_desc ssh_sha256;
