// The system's source of random bytes.
#pragma once

#include "ce/runtime/types.h"

// Fills the buffer from the host's kernel random source.
BOOL CeGenRandom(DWORD length, BYTE* buffer);
