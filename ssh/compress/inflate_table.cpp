#include "ssh/compress/inflate_table.h"

#include "ssh/base/memory.h"

#include <cstdlib>

namespace {

constexpr int kMaxBits = 15;
constexpr int kFirstLevel = 9;
constexpr int kSubLevel = 7;

unsigned reverse(unsigned code, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// The table of the codes whose first `skip` bits (as read) are `prefix`,
// indexed by the `width` bits after them.
inflate_table* inflate_make_one_table(const unsigned char* lengths, const unsigned* codes, int n,
                                      unsigned prefix, int skip, int width) {
    auto* t = static_cast<inflate_table*>(checked_calloc(1, sizeof(inflate_table)));
    t->bits = width;
    t->entries = static_cast<inflate_entry*>(
        checked_calloc(static_cast<size_t>(1) << width, sizeof(inflate_entry)));
    unsigned prefix_mask = (1u << skip) - 1;
    // Codes that end at this level fill every entry their bits select.
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len <= skip || len > skip + width) continue;
        unsigned rev = reverse(codes[s], len);
        if ((rev & prefix_mask) != prefix) continue;
        int here = len - skip;
        for (unsigned i = rev >> skip; i < (1u << width); i += 1u << here) {
            t->entries[i].bits = static_cast<unsigned char>(here);
            t->entries[i].symbol = static_cast<short>(s);
        }
    }
    // Longer codes go to sub-tables, one per distinct `width` bits.
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len <= skip + width) continue;
        unsigned rev = reverse(codes[s], len);
        if ((rev & prefix_mask) != prefix) continue;
        unsigned idx = (rev >> skip) & ((1u << width) - 1);
        inflate_entry& e = t->entries[idx];
        if (e.sub) continue;
        int longest = 0;
        unsigned sub_prefix = rev & ((1u << (skip + width)) - 1);
        for (int o = 0; o < n; ++o)
            if (lengths[o] > skip + width && lengths[o] > longest &&
                (reverse(codes[o], lengths[o]) & ((1u << (skip + width)) - 1)) == sub_prefix)
                longest = lengths[o];
        int sub_width = longest - skip - width;
        if (sub_width > kSubLevel) sub_width = kSubLevel;
        e.bits = static_cast<unsigned char>(width);
        e.symbol = -1;
        e.sub = inflate_make_one_table(lengths, codes, n, sub_prefix, skip + width, sub_width);
    }
    return t;
}

} // namespace

inflate_table* inflate_make_table(const unsigned char* lengths, int n) {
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
    // Canonical codes: by length, then by symbol.
    unsigned next[kMaxBits + 2] = {};
    unsigned code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code = (code + static_cast<unsigned>(count[len - 1])) << 1;
        next[len] = code;
    }
    unsigned* codes =
        static_cast<unsigned*>(checked_calloc(static_cast<size_t>(n), sizeof(unsigned)));
    for (int s = 0; s < n; ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    int width = longest < kFirstLevel ? (longest ? longest : 1) : kFirstLevel;
    inflate_table* t = inflate_make_one_table(lengths, codes, n, 0, 0, width);
    std::free(codes);
    return t;
}

void inflate_free_table(inflate_table* t) {
    if (!t) return;
    for (unsigned i = 0; i < (1u << t->bits); ++i)
        inflate_free_table(t->entries[i].sub);
    std::free(t->entries);
    std::free(t);
}

int inflate_lookup(const inflate_table* t, uint32_t bits, int nbits, int* used) {
    int total = 0;
    for (;;) {
        const inflate_entry& e = t->entries[bits & ((1u << t->bits) - 1)];
        if (e.bits == 0) return nbits >= t->bits ? -2 : -1;
        if (e.bits > nbits) return -1;
        if (!e.sub) {
            *used = total + e.bits;
            return e.symbol;
        }
        total += e.bits;
        bits >>= e.bits;
        nbits -= e.bits;
        t = e.sub;
    }
}
