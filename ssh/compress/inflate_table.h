// Decoding tables of canonical Huffman codes: a first level indexed by up to
// 9 next bits of the stream, sub-tables by up to 7 more for longer codes.
#pragma once

#include <cstdint>

struct inflate_table;

struct inflate_entry {
    unsigned char bits; // code length within this level; 0: no such code
    short symbol;       // -1 for a link to a sub-table
    inflate_table* sub;
};

struct inflate_table {
    int bits; // this level's index width
    inflate_entry* entries;
};

// nullptr when the lengths (0 = unused symbol, at most 15) over-subscribe the
// code space. Codes the lengths leave unused decode to nothing.
inflate_table* inflate_make_table(const unsigned char* lengths, int n);
void inflate_free_table(inflate_table* t);

// The symbol that the next bits of `bits` (nbits valid, least significant
// first) start with: *used is its code length. -1: the bits are not yet
// enough; -2: no code starts with them.
int inflate_lookup(const inflate_table* t, uint32_t bits, int nbits, int* used);
