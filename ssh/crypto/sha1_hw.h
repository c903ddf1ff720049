// The SHA-1 block function through the processor's SHA instructions.
#pragma once

#include <cstdint>

// Whether this processor has the instructions sha1_hw_transform needs.
bool sha1_hw_available();
// The same result as sha1_transform's portable rounds, for an available unit.
void sha1_hw_transform(uint32_t h[5], const unsigned char* block);
