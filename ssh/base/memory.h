// Checked allocation and wiping of the SSH client.
#pragma once

#include <cstddef>

// A cleared block of count x size bytes (1 byte when the product is 0); ends
// the process with "Out of memory!" when the size overflows or memory runs out.
void* checked_calloc(size_t count, size_t size);
// Resizes (or allocates) a block with the same test and the same end.
void* checked_realloc(void* block, size_t count, size_t size);

// Overwrites a buffer with zeros in a way the compiler keeps.
void smemclr(void* buffer, size_t length);

// Blocks that remember their size, so that they can be wiped when freed:
// cipher and MAC contexts, digest states.
void* secret_alloc(size_t size);
void secret_free(void* block);

template <typename T> T* secret_new() {
    return static_cast<T*>(secret_alloc(sizeof(T)));
}
