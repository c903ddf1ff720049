// Deflate with the fixed Huffman codes only. Every packet ends its block,
// adds an empty block (so the peer's decoder has every bit of the packet's
// data before the flush point) and opens the next one; the bits that do not
// fill a byte stay for the next packet.
#include "ssh/compress/deflate.h"

#include "ssh/base/memory.h"
#include "ssh/compress/lz77.h"

#include <cstdint>
#include <cstdlib>

namespace {

const unsigned short kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned char kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned short kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned char kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr int kGrowBy = 64;
constexpr int kMaxStored = 65535;
constexpr int kMaxMatch = 258;

// The index of the largest table entry not above v.
constexpr int find_base(const unsigned short* base, int n, int v) {
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (base[mid] <= v)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Huffman codes go out most significant bit first.
constexpr unsigned reverse(unsigned code, int bits) {
    unsigned r = 0;
    for (int i = 0; i < bits; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// The fixed literal/length codes (RFC 1951, 3.2.6), reversed for the bit
// buffer, and the code of every match length and distance, worked out once.
struct Codes {
    unsigned short symbol[288];
    unsigned char symbol_bits[288];
    unsigned char distance[32];
    unsigned char length_index[kMaxMatch + 1];
    unsigned char distance_index[512]; // distance - 1 below 256, else 256 + (distance - 1) / 128

    constexpr Codes() : symbol(), symbol_bits(), distance(), length_index(), distance_index() {
        for (int sym = 0; sym < 288; ++sym) {
            unsigned code = sym < 144   ? 0x30u + static_cast<unsigned>(sym)
                            : sym < 256 ? 0x190u + static_cast<unsigned>(sym - 144)
                            : sym < 280 ? static_cast<unsigned>(sym - 256)
                                        : 0xC0u + static_cast<unsigned>(sym - 280);
            int bits = sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8;
            symbol[sym] = static_cast<unsigned short>(reverse(code, bits));
            symbol_bits[sym] = static_cast<unsigned char>(bits);
        }
        for (unsigned k = 0; k < 32; ++k)
            distance[k] = static_cast<unsigned char>(reverse(k, 5));
        for (int length = 3; length <= kMaxMatch; ++length)
            length_index[length] = static_cast<unsigned char>(find_base(kLenBase, 29, length));
        for (int v = 1; v <= 32768; ++v) {
            int slot = v <= 256 ? v - 1 : 256 + (v - 1) / 128;
            distance_index[slot] = static_cast<unsigned char>(find_base(kDistBase, 30, v));
        }
    }
};
const Codes kCodes; // constant-initialised where the compiler can

} // namespace

struct deflate_ctx {
    lz77_ctx* lz;
    unsigned char* out;
    int outlen, outcap;
    uint32_t bitbuf;
    int nbits;
    bool first;        // the zlib header is still to be written
    bool uncompressed; // the next packet goes in stored blocks

    // Room for n more bytes; a packet reserves its worst case up front.
    void reserve(int n) {
        if (outcap - outlen >= n) return;
        outcap = outlen + (n > kGrowBy ? n : kGrowBy);
        out = static_cast<unsigned char*>(checked_realloc(out, static_cast<size_t>(outcap), 1));
    }

    void put_byte(unsigned char b) {
        if (outlen == outcap) reserve(kGrowBy);
        out[outlen++] = b;
    }

    // Bits are packed least significant first; whole bytes leave at once.
    void deflate_put_bits(unsigned value, int bits) {
        bitbuf |= static_cast<uint32_t>(value) << nbits;
        nbits += bits;
        while (nbits >= 8) {
            put_byte(static_cast<unsigned char>(bitbuf));
            bitbuf >>= 8;
            nbits -= 8;
        }
    }

    // A fixed literal/length code.
    void put_symbol(int sym) { deflate_put_bits(kCodes.symbol[sym], kCodes.symbol_bits[sym]); }

    void fixed_block_header() { deflate_put_bits(2, 3); } // BFINAL 0, BTYPE 01
    void end_of_block() { put_symbol(256); }
};

namespace {

void deflate_emit_literal(void* ctx, unsigned char c) {
    static_cast<deflate_ctx*>(ctx)->put_symbol(c);
}

void emit_one_match(deflate_ctx* d, int distance, int length) {
    int l = kCodes.length_index[length];
    d->put_symbol(257 + l);
    if (kLenExtra[l])
        d->deflate_put_bits(static_cast<unsigned>(length - kLenBase[l]), kLenExtra[l]);
    int k = kCodes.distance_index[distance <= 256 ? distance - 1 : 256 + (distance - 1) / 128];
    d->deflate_put_bits(kCodes.distance[k], 5);
    if (kDistExtra[k])
        d->deflate_put_bits(static_cast<unsigned>(distance - kDistBase[k]), kDistExtra[k]);
}

// A match longer than deflate allows goes in pieces at the same distance,
// none shorter than 3.
void deflate_emit_match(void* ctx, int distance, int length) {
    auto* d = static_cast<deflate_ctx*>(ctx);
    while (length > 0) {
        int piece = length > kMaxMatch + 2 ? kMaxMatch : length > kMaxMatch ? length - 3 : length;
        emit_one_match(d, distance, piece);
        length -= piece;
    }
}

void stored_blocks(deflate_ctx* d, const unsigned char* data, int len) {
    for (int at = 0; at < len; at += kMaxStored) {
        int n = len - at < kMaxStored ? len - at : kMaxStored;
        d->deflate_put_bits(0, 3);
        if (d->nbits) d->deflate_put_bits(0, 8 - d->nbits);
        d->deflate_put_bits(static_cast<unsigned>(n), 16);
        d->deflate_put_bits(static_cast<unsigned>(n) ^ 0xFFFFu, 16);
        for (int i = 0; i < n; ++i)
            d->put_byte(data[at + i]);
    }
    lz77_enter(d->lz, data, len);
}

} // namespace

deflate_ctx* sshcomp_compress_new() {
    auto* d = static_cast<deflate_ctx*>(checked_calloc(1, sizeof(deflate_ctx)));
    d->lz = lz77_new();
    d->first = true;
    return d;
}

void sshcomp_compress_free(void* ctx) {
    auto* d = static_cast<deflate_ctx*>(ctx);
    if (!d) return;
    lz77_free(d->lz);
    std::free(d);
}

int sshcomp_compress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen) {
    auto* d = static_cast<deflate_ctx*>(ctx);
    d->out = nullptr;
    d->outlen = d->outcap = 0;
    // At most 9 bits a byte, and the headers, block ends and stored
    // blocks' lengths around them.
    d->reserve(len + len / 8 + 5 * (len / kMaxStored) + 32);
    bool was_first = d->first;
    if (d->first) {
        d->put_byte(0x78);
        d->put_byte(0x9C);
        if (!d->uncompressed) d->fixed_block_header();
        d->first = false;
    }
    if (d->uncompressed) {
        if (!was_first) d->end_of_block();
        stored_blocks(d, data, len);
        d->fixed_block_header();
        d->uncompressed = false;
    } else {
        lz77_compress(d->lz, data, len, {d, deflate_emit_literal, deflate_emit_match});
        d->end_of_block();
        d->fixed_block_header();
        d->end_of_block();
        d->fixed_block_header();
    }
    if (!d->out) d->put_byte(0), d->outlen = 0; // a buffer even when no byte is complete
    *out = d->out;
    *outlen = d->outlen;
    d->out = nullptr;
    return 1;
}

int sshcomp_compress_disable(void* ctx) {
    auto* d = static_cast<deflate_ctx*>(ctx);
    d->uncompressed = true;
    if (d->first) return 7;
    // The open block's end and the stored header, padded to a byte, then LEN
    // and NLEN.
    return (d->nbits + 10 + 7) / 8 + 4;
}
