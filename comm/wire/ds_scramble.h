// The DS frame's body scramble. The constants are part of the wire protocol
// (docs/protocol.md): the server uses the same ones.
#pragma once

#include "ce/ce.h"

namespace ds_scramble {

constexpr BYTE kTable[7] = {0x5B, 0xC3, 0x1D, 0x8E, 0x67, 0xA9, 0x34};
constexpr DWORD kMultiplier = 0x9E3779B1;
constexpr DWORD kSeedXor = 0x5A17C3E9;
constexpr BYTE kWriterKey = 0xA7;
// Undoes the writer: the writer's key constant XOR the seed constant's low byte.
constexpr BYTE kReaderKey = BYTE(kWriterKey ^ (kSeedXor & 0xFF));

// XORs n bytes in place with key and the low byte of kTable[i % 7] * i.
void Apply(BYTE* bytes, int n, BYTE key);

} // namespace ds_scramble
