// Detector of the CRC-32 compensation attack on SSH-1 packets.
#pragma once

#include <cstdint>

struct crcda_ctx {
    uint16_t* table;
    uint32_t size; // entries; 0 until the first large body
};

crcda_ctx* crcda_make_context();
void crcda_free_context(crcda_ctx* ctx);
// 1 when the encrypted body (whole 8-byte blocks) carries the attack.
int crcda_detect(crcda_ctx* ctx, const unsigned char* body, uint32_t len);
// The CRC test for a repeated block: 1 when the relation of the attack holds.
int crcda_check_block(const unsigned char* repeated, const unsigned char* body, uint32_t len);
