// Test-only: SQLite's heap for a fuzz process. Each block SQLite asks for
// (a statement's records and cursors beyond its lookaside slots, a bound
// blob's copy, a b-tree's cell buffers) comes from free lists of blocks of
// a few sizes, carved from large blocks taken once and kept for the
// process, instead of from the process heap: under AddressSanitizer every
// heap block costs a recorded stack, a quarantine turn and libFuzzer's
// malloc hooks, about a twelfth of a registry-heavy input. SQLite itself
// has no sanitizer checks; what it hands out lies in its pages or in these
// blocks, which carry no redzones, as its page cache's block already did.
// A freed block is marked unusable until it is handed out again, so that a
// read of a text or blob that SQLite has since freed is still reported.
// Blocks above the largest size go to the heap as before.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define TAGSTAGE_STORE_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAGSTAGE_STORE_HEAP_CHECKED 1
#endif
#endif
#if defined(TAGSTAGE_STORE_HEAP_CHECKED)
#include <sanitizer/asan_interface.h>
#define TAGSTAGE_STORE_HEAP_POISON(p, n) __asan_poison_memory_region((p), (n))
#define TAGSTAGE_STORE_HEAP_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define TAGSTAGE_STORE_HEAP_POISON(p, n) ((void)(p), (void)(n))
#define TAGSTAGE_STORE_HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace ce::testing {

namespace store_heap {

// Sizes 32, 64, ... 32 KiB with the header; a block begins with its size's
// index (kLarge: from the heap).
constexpr int kSizes = 11;
constexpr size_t kSmallest = 32;
constexpr size_t kHeader = 16;
constexpr std::uint32_t kLarge = kSizes;
constexpr size_t kCarve = size_t(1) << 20;

struct Free {
    Free* next;
};

struct Heap {
    std::mutex lock;
    Free* free[kSizes] = {};
    char* carve = nullptr;
    size_t left = 0;
};

inline Heap& TheHeap() {
    // Never destroyed: SQLite may free a block while the process exits.
    static Heap* heap = new Heap;
    return *heap;
}

inline size_t SizeOf(std::uint32_t index) {
    return kSmallest << index;
}

// The index of the smallest size that holds bytes and the header; kLarge
// for none.
inline std::uint32_t IndexFor(size_t bytes) {
    std::uint32_t index = 0;
    while (index < kSizes && SizeOf(index) < bytes + kHeader)
        ++index;
    return index;
}

inline void* Take(int bytes) {
    if (bytes <= 0) return nullptr;
    std::uint32_t index = IndexFor(size_t(bytes));
    char* block = nullptr;
    if (index == kLarge) {
        block = static_cast<char*>(std::malloc(size_t(bytes) + kHeader));
        if (!block) return nullptr;
        std::memcpy(block + sizeof(std::uint32_t), &bytes, sizeof bytes);
    } else {
        Heap& heap = TheHeap();
        std::lock_guard<std::mutex> guard(heap.lock);
        if (Free* f = heap.free[index]) {
            heap.free[index] = f->next;
            block = reinterpret_cast<char*>(f);
            TAGSTAGE_STORE_HEAP_UNPOISON(block + kHeader, SizeOf(index) - kHeader);
        } else {
            size_t size = SizeOf(index);
            if (heap.left < size) {
                // Kept for the process: the blocks carved from it come back
                // to the free lists, and its tail is not used again.
                heap.carve = static_cast<char*>(std::malloc(kCarve));
                if (!heap.carve) return nullptr;
                heap.left = kCarve;
            }
            block = heap.carve;
            heap.carve += size;
            heap.left -= size;
        }
    }
    std::memcpy(block, &index, sizeof index);
    return block + kHeader;
}

inline std::uint32_t IndexOf(void* p) {
    std::uint32_t index = 0;
    std::memcpy(&index, static_cast<char*>(p) - kHeader, sizeof index);
    return index;
}

inline int UsableSize(void* p) {
    if (!p) return 0;
    std::uint32_t index = IndexOf(p);
    if (index != kLarge) return int(SizeOf(index) - kHeader);
    int bytes = 0;
    std::memcpy(&bytes, static_cast<char*>(p) - kHeader + sizeof(std::uint32_t), sizeof bytes);
    return bytes;
}

inline void Give(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeader;
    std::uint32_t index = IndexOf(p);
    if (index == kLarge) {
        std::free(block);
        return;
    }
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Free* f = reinterpret_cast<Free*>(block);
    f->next = heap.free[index];
    heap.free[index] = f;
    // The header, which holds the list's link, stays usable.
    TAGSTAGE_STORE_HEAP_POISON(block + kHeader, SizeOf(index) - kHeader);
}

inline void* Resize(void* p, int bytes) {
    if (!p) return Take(bytes);
    int have = UsableSize(p);
    if (bytes <= have) return p;
    void* grown = Take(bytes);
    if (!grown) return nullptr;
    std::memcpy(grown, p, size_t(have < bytes ? have : bytes));
    Give(p);
    return grown;
}

inline int Roundup(int bytes) {
    std::uint32_t index = IndexFor(size_t(bytes > 0 ? bytes : 1));
    return index == kLarge ? bytes : int(SizeOf(index) - kHeader);
}

inline int Start(void*) {
    return SQLITE_OK;
}

inline void Stop(void*) {}

} // namespace store_heap

// Sets SQLite's heap for the process before SQLite starts; a call after it
// started is refused and changes nothing.
inline void UseStoreHeap() {
    static const sqlite3_mem_methods methods = {
        &store_heap::Take,    &store_heap::Give,  &store_heap::Resize, &store_heap::UsableSize,
        &store_heap::Roundup, &store_heap::Start, &store_heap::Stop,   nullptr,
    };
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

} // namespace ce::testing
