#include "ssh/base/memory.h"

#include "ssh/base/fatal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The largest block the client ever asks for; beyond it a count is bogus.
constexpr size_t kMaxBlock = 0x7FFFFFFF;

size_t checked_size(size_t count, size_t size) {
    if (size != 0 && count > kMaxBlock / size) fatal_exit("Out of memory!");
    size_t bytes = count * size;
    return bytes ? bytes : 1;
}

// Size header in front of a secret block; keeps the payload 16-byte aligned.
struct alignas(16) SecretHeader {
    size_t size;
};

} // namespace

void* checked_calloc(size_t count, size_t size) {
    size_t bytes = checked_size(count, size);
    void* p = std::calloc(1, bytes);
    if (!p) fatal_exit("Out of memory!");
    return p;
}

void* checked_realloc(void* block, size_t count, size_t size) {
    size_t bytes = checked_size(count, size);
    void* p = block ? std::realloc(block, bytes) : std::malloc(bytes);
    if (!p) fatal_exit("Out of memory!");
    return p;
}

void smemclr(void* buffer, size_t length) {
    if (!buffer || !length) return;
    std::memset(buffer, 0, length);
    // Keeps the stores: the compiler must assume the memory is read here.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

void* secret_alloc(size_t size) {
    auto* header = static_cast<SecretHeader*>(checked_calloc(1, sizeof(SecretHeader) + size));
    header->size = size;
    return header + 1;
}

void secret_free(void* block) {
    if (!block) return;
    SecretHeader* header = static_cast<SecretHeader*>(block) - 1;
    smemclr(block, header->size);
    smemclr(header, sizeof(*header));
    std::free(header);
}
