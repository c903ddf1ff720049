#include "ssh/compress/inflate_table.h"

#include "ssh/base/memory.h"

#include <cstdlib>

namespace {

constexpr int kMaxBits = 15;
constexpr int kFirstLevel = 10;
constexpr int kMaxSymbols = 320;

unsigned reverse(unsigned code, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

inflate_entry make_entry(int bits, int sub_bits, int value) {
    return static_cast<inflate_entry>(bits) | static_cast<inflate_entry>(sub_bits) << 8 |
           static_cast<inflate_entry>(value) << 16;
}

// Each code's entry fills every index its bits select, stepping by the
// code's length within the level, up to the level's width.
void fill(inflate_entry* level, int width, unsigned index, int bits, int symbol) {
    for (unsigned i = index; i < (1u << width); i += 1u << bits)
        level[i] = make_entry(bits, 0, symbol);
}

} // namespace

inflate_table* inflate_make_table(const unsigned char* lengths, int n) {
    if (n > kMaxSymbols) return nullptr;
    int count[kMaxBits + 1] = {};
    int longest = 0;
    for (int s = 0; s < n; ++s) {
        if (lengths[s] > kMaxBits) return nullptr;
        count[lengths[s]]++;
        if (lengths[s] > longest) longest = lengths[s];
    }
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = left * 2 - count[len];
        if (left < 0) return nullptr; // over-subscribed
    }
    // Canonical codes: by length, then by symbol; `order` lists the symbols
    // so, which keeps the codes of each first-level index together.
    unsigned next[kMaxBits + 1] = {};
    int start[kMaxBits + 2] = {};
    unsigned code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code = (code + static_cast<unsigned>(count[len - 1])) << 1;
        next[len] = code;
        start[len + 1] = start[len] + count[len];
    }
    unsigned codes[kMaxSymbols];
    short order[kMaxSymbols];
    for (int s = 0; s < n; ++s)
        if (lengths[s]) {
            codes[s] = reverse(next[lengths[s]]++, lengths[s]);
            order[start[lengths[s]]++] = static_cast<short>(s);
        }
    int used = 0;
    for (int len = 1; len <= kMaxBits; ++len)
        used += count[len];
    int width = longest < kFirstLevel ? (longest ? longest : 1) : kFirstLevel;
    const unsigned mask = (1u << width) - 1;

    // The sub-tables' sizes: each is as wide as its longest code past the
    // first level, and that code is its group's last in canonical order.
    size_t size = static_cast<size_t>(1) << width;
    for (int i = 0; i < used; ++i) {
        int s = order[i];
        if (lengths[s] <= width) continue;
        bool last = i + 1 == used || (codes[order[i + 1]] & mask) != (codes[s] & mask);
        if (last) size += static_cast<size_t>(1) << (lengths[s] - width);
    }
    auto* t = static_cast<inflate_table*>(checked_calloc(1, sizeof(inflate_table)));
    t->bits = width;
    t->entries = static_cast<inflate_entry*>(checked_calloc(size, sizeof(inflate_entry)));

    size_t at = static_cast<size_t>(1) << width;
    for (int i = 0; i < used;) {
        int s = order[i];
        if (lengths[s] <= width) {
            fill(t->entries, width, codes[s], lengths[s], s);
            ++i;
            continue;
        }
        // A group of codes sharing a first-level index, shortest first.
        unsigned index = codes[s] & mask;
        int end = i;
        while (end < used && (codes[order[end]] & mask) == index)
            ++end;
        int sub_bits = lengths[order[end - 1]] - width;
        t->entries[index] = make_entry(width, sub_bits, static_cast<int>(at));
        for (; i < end; ++i) {
            int o = order[i];
            fill(t->entries + at, sub_bits, codes[o] >> width, lengths[o] - width, o);
        }
        at += static_cast<size_t>(1) << sub_bits;
    }
    return t;
}

void inflate_free_table(inflate_table* t) {
    if (!t) return;
    std::free(t->entries);
    std::free(t);
}

int inflate_lookup(const inflate_table* t, uint64_t bits, int nbits, int* used) {
    inflate_entry e = t->entries[bits & ((1u << t->bits) - 1)];
    int width = t->bits, total = 0;
    if (inflate_entry_sub_bits(e)) {
        if (nbits < width) return -1;
        total = width;
        width = inflate_entry_sub_bits(e);
        e = t->entries[inflate_entry_value(e) + ((bits >> total) & ((1u << width) - 1))];
    }
    if (inflate_entry_bits(e) == 0) return nbits - total >= width ? -2 : -1;
    if (total + inflate_entry_bits(e) > nbits) return -1;
    *used = total + inflate_entry_bits(e);
    return inflate_entry_value(e);
}
