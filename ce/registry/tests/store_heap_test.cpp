// The fuzz device's heap for SQLite: each block holds what was asked for
// and keeps its bytes through a resize, sizes round up to what a block
// holds, and a freed block serves the next request of its size.
#include "ce/testing/store_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace heap = ce::testing::store_heap;

void Fill(void* p, int bytes, unsigned char seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<unsigned char>(seed + i);
}

bool Holds(const void* p, int bytes, unsigned char seed) {
    auto* b = static_cast<const unsigned char*>(p);
    for (int i = 0; i < bytes; ++i)
        if (b[i] != static_cast<unsigned char>(seed + i)) return false;
    return true;
}

TEST(StoreHeap, BlocksHoldTheirBytesThroughResizes) {
    // From a block of the smallest size to one of the heap and back.
    const int steps[] = {1, 16, 17, 100, 1000, 32752, 32753, 70000, 500, 8};
    void* p = nullptr;
    int kept = 0;
    for (int bytes : steps) {
        p = heap::Resize(p, bytes);
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_GE(heap::UsableSize(p), bytes) << bytes;
        EXPECT_GE(heap::Roundup(bytes), bytes) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << bytes;
        int same = kept < bytes ? kept : bytes;
        EXPECT_TRUE(Holds(p, same, 7)) << bytes;
        Fill(p, bytes, 7);
        kept = bytes;
    }
    heap::Give(p);
    EXPECT_EQ(heap::Take(0), nullptr);
    heap::Give(nullptr);
}

TEST(StoreHeap, AFreedBlockServesTheNextOfItsSizeAndNoOther) {
    std::vector<void*> live;
    for (int i = 0; i < 64; ++i) {
        void* p = heap::Take(48);
        ASSERT_NE(p, nullptr);
        Fill(p, 48, static_cast<unsigned char>(i));
        live.push_back(p);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(Holds(live[i], 48, static_cast<unsigned char>(i))) << i;
    void* freed = live[10];
    heap::Give(freed);
    void* other = heap::Take(2000);
    EXPECT_NE(other, freed);
    void* again = heap::Take(40);
    EXPECT_EQ(again, freed);
    live[10] = again;
    for (void* p : live)
        heap::Give(p);
    heap::Give(other);
}

#if defined(TAGSTAGE_STORE_HEAP_CHECKED)
// A freed block reads as unusable until it is handed out again; its header
// holds the free list's link and stays usable.
TEST(StoreHeap, AFreedBlockIsUnusableUntilHandedOutAgain) {
    auto* p = static_cast<char*>(heap::Take(100));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(__asan_region_is_poisoned(p, heap::UsableSize(p)));
    heap::Give(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 99));
    EXPECT_FALSE(__asan_address_is_poisoned(p - 1));
    auto* again = static_cast<char*>(heap::Take(90));
    ASSERT_EQ(again, p);
    EXPECT_FALSE(__asan_region_is_poisoned(again, heap::UsableSize(again)));
    heap::Give(again);
}
#endif

} // namespace
