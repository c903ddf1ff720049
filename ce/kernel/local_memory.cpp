#include "ce/kernel/local_memory.h"

#include "ce/runtime/errors.h"

#include <cstdlib>
#include <cstring>

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1)
                                          : std::malloc(bytes ? bytes : 1);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    std::free(block);
    return nullptr;
}
