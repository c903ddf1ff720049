// AES counter mode through the processor's AES instructions.
#pragma once

#include "ssh/crypto/aes.h"

// Whether this processor has the instructions aes_hw_sdctr needs.
bool aes_hw_available();
// The same result as the table code's counter mode, for an available unit.
void aes_hw_sdctr(unsigned char* blk, int len, aes_ctx* ctx);
