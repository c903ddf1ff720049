// Local heap blocks: what system libraries hand out for the caller to free
// (the Wireless Zero Config tables and entries).
#pragma once

#include "ce/runtime/types.h"

using HLOCAL = void*;

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success, as on the device.
HLOCAL LocalFree(HLOCAL block);
