// Decoding tables of canonical Huffman codes, built once per block into one
// array: a first level indexed by up to 10 next bits of the stream, and for
// longer codes a sub-table per first-level index, indexed by the bits after
// them (at most 5 more, so two levels hold every code of up to 15 bits).
#pragma once

#include <cstdint>

// An entry packs the code length within its level (low 8 bits; 0: no code
// starts with these bits), a sub-table's index width (next 8 bits; 0: the
// entry is a symbol) and the symbol or the sub-table's offset in the array
// (high 16 bits).
using inflate_entry = uint32_t;

inline int inflate_entry_bits(inflate_entry e) {
    return static_cast<int>(e & 0xFF);
}
inline int inflate_entry_sub_bits(inflate_entry e) {
    return static_cast<int>((e >> 8) & 0xFF);
}
inline int inflate_entry_value(inflate_entry e) {
    return static_cast<int>(e >> 16);
}
// A symbol's entry whose whole code is within `nbits`.
inline bool inflate_entry_is_symbol_within(inflate_entry e, int nbits) {
    return (e & 0xFF00) == 0 && inflate_entry_bits(e) != 0 && inflate_entry_bits(e) <= nbits;
}

struct inflate_table {
    int bits; // the first level's index width
    inflate_entry* entries;
};

// nullptr when the lengths (0 = unused symbol, at most 15) over-subscribe the
// code space. Codes the lengths leave unused decode to nothing.
inflate_table* inflate_make_table(const unsigned char* lengths, int n);
void inflate_free_table(inflate_table* t);

// The symbol that the next bits of `bits` (nbits valid, least significant
// first) start with: *used is its code length. -1: the bits are not yet
// enough; -2: no code starts with them.
int inflate_lookup(const inflate_table* t, uint64_t bits, int nbits, int* used);
