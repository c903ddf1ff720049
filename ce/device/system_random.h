// The system's source of random bytes.
#pragma once

#include "ce/runtime/types.h"

// Fills the buffer from the host's kernel random source.
BOOL CeGenRandom(DWORD length, BYTE* buffer);

// The kernel's random number (all 32 bits from the host's random source).
DWORD Random();
