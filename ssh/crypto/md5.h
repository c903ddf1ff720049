// MD5 (RFC 1321).
#pragma once

#include <cstdint>

struct md5_state {
    uint32_t h[4];
    unsigned char block[64];
    int blkused;
    uint64_t len; // bytes
};

void md5_init(md5_state* s);
void md5_block(uint32_t h[4], const unsigned char* block);
void md5_update(md5_state* s, const void* data, int len);
void md5_final(unsigned char digest[16], md5_state* s);
void md5_digest(const void* data, int len, unsigned char digest[16]);
