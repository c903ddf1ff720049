// Inflate for the packet decompressor. The input of a packet is appended to
// what an earlier packet left unread; each step (a header, a table, one
// symbol with its extra bits and distance) runs only when all its bits are
// there, else the reader goes back to the step's start and waits for the
// next packet.
#include "ssh/compress/inflate.h"

#include "ssh/base/memory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxBits = 15;
constexpr int kWindow = 32768;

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
const unsigned char kClOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Canonical Huffman code: the count of codes of each length and the symbols
// in code order.
struct Huffman {
    short count[kMaxBits + 1];
    short symbol[320];
};

// false for over-subscribed lengths.
bool build(Huffman& h, const unsigned char* lengths, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; ++i)
        h.count[lengths[i]]++;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    short offs[kMaxBits + 2];
    offs[1] = 0;
    for (int len = 1; len < kMaxBits; ++len)
        offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i]) h.symbol[offs[lengths[i]]++] = static_cast<short>(i);
    return true;
}

enum class Step { Header, Block, Stored, StoredData, Codes, Done };

// Reading ran out of input; the step starts again with the next packet.
struct NeedMore {};
struct Bad {};

} // namespace

struct inflate_ctx {
    std::vector<unsigned char> in; // unread input
    size_t pos;                    // byte position in `in`
    int bitpos;                    // bits used of in[pos]
    Step step;
    bool last;       // the block in progress is the final one
    int stored_left; // bytes of a stored block still to copy
    bool fixed;      // the block in progress uses the fixed codes
    Huffman lencode, distcode;
    unsigned char window[kWindow];
    unsigned long total; // bytes ever output
    size_t limit;        // of one packet's output
    std::vector<unsigned char>* out;

    unsigned bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos >= in.size()) throw NeedMore{};
            v |= static_cast<unsigned>((in[pos] >> bitpos) & 1) << i;
            if (++bitpos == 8) bitpos = 0, ++pos;
        }
        return v;
    }
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(bits(1));
            int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw Bad{}; // no such code
    }
    void emit(unsigned char b) {
        window[total % kWindow] = b;
        ++total;
        if (out->size() >= limit) throw Bad{}; // one small packet, megabytes out
        out->push_back(b);
    }
};

namespace {

void fixed_tables(inflate_ctx* z) {
    unsigned char l[320];
    int i = 0;
    for (; i < 144; ++i)
        l[i] = 8;
    for (; i < 256; ++i)
        l[i] = 9;
    for (; i < 280; ++i)
        l[i] = 7;
    for (; i < 288; ++i)
        l[i] = 8;
    build(z->lencode, l, 288);
    for (i = 0; i < 30; ++i)
        l[i] = 5;
    build(z->distcode, l, 30);
}

void dynamic_tables(inflate_ctx* z) {
    int nlen = static_cast<int>(z->bits(5)) + 257;
    int ndist = static_cast<int>(z->bits(5)) + 1;
    int ncode = static_cast<int>(z->bits(4)) + 4;
    if (nlen > 286 || ndist > 30) throw Bad{};
    unsigned char lengths[320] = {};
    for (int i = 0; i < ncode; ++i)
        lengths[kClOrder[i]] = static_cast<unsigned char>(z->bits(3));
    Huffman cl;
    if (!build(cl, lengths, 19)) throw Bad{};
    std::memset(lengths, 0, sizeof lengths);
    int i = 0;
    while (i < nlen + ndist) {
        int sym = z->decode(cl);
        if (sym < 16) {
            lengths[i++] = static_cast<unsigned char>(sym);
            continue;
        }
        int len = 0, rep;
        if (sym == 16) {
            if (i == 0) throw Bad{}; // no previous length
            len = lengths[i - 1];
            rep = 3 + static_cast<int>(z->bits(2));
        } else if (sym == 17) {
            rep = 3 + static_cast<int>(z->bits(3));
        } else {
            rep = 11 + static_cast<int>(z->bits(7));
        }
        if (i + rep > nlen + ndist) throw Bad{};
        while (rep--)
            lengths[i++] = static_cast<unsigned char>(len);
    }
    if (lengths[256] == 0) throw Bad{}; // no end-of-block code
    if (!build(z->lencode, lengths, nlen) || !build(z->distcode, lengths + nlen, ndist))
        throw Bad{};
}

// One step; returns false when the stream has ended.
bool step(inflate_ctx* z) {
    switch (z->step) {
    case Step::Header: {
        unsigned cmf = z->bits(8), flg = z->bits(8);
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((cmf << 8) | flg) % 31)
            throw Bad{};
        z->step = Step::Block;
        return true;
    }
    case Step::Block: {
        z->last = z->bits(1);
        unsigned type = z->bits(2);
        if (type == 0) {
            z->step = Step::Stored;
        } else if (type == 1) {
            fixed_tables(z);
            z->fixed = true;
            z->step = Step::Codes;
        } else if (type == 2) {
            dynamic_tables(z);
            z->fixed = false;
            z->step = Step::Codes;
        } else {
            throw Bad{};
        }
        return true;
    }
    case Step::Stored: {
        if (z->bitpos) z->bits(8 - z->bitpos);
        unsigned len = z->bits(16), nlen = z->bits(16);
        if ((len ^ 0xFFFF) != nlen) throw Bad{};
        z->stored_left = static_cast<int>(len);
        z->step = Step::StoredData;
        return true;
    }
    case Step::StoredData:
        if (z->stored_left > 0) {
            z->emit(static_cast<unsigned char>(z->bits(8)));
            --z->stored_left;
        } else {
            z->step = z->last ? Step::Done : Step::Block;
        }
        return true;
    case Step::Codes: {
        int sym = z->decode(z->lencode);
        if (sym < 256) {
            z->emit(static_cast<unsigned char>(sym));
            return true;
        }
        if (sym == 256) {
            z->step = z->last ? Step::Done : Step::Block;
            return true;
        }
        sym -= 257;
        if (sym >= 29) throw Bad{}; // 286 and 287
        int len = kLenBase[sym] + static_cast<int>(z->bits(kLenExtra[sym]));
        int dsym = z->decode(z->distcode);
        if (dsym >= 30) throw Bad{};
        unsigned long dist = kDistBase[dsym] + z->bits(kDistExtra[dsym]);
        if (dist > z->total || dist > kWindow) throw Bad{}; // before the stream's start
        while (len--)
            z->emit(z->window[(z->total - dist) % kWindow]);
        return true;
    }
    case Step::Done:
        return false;
    }
    return false;
}

} // namespace

inflate_ctx* sshcomp_decompress_new() {
    auto* z = new inflate_ctx();
    z->step = Step::Header;
    z->limit = 256 * 1024;
    return z;
}

void sshcomp_decompress_set_limit(void* ctx, int bytes) {
    static_cast<inflate_ctx*>(ctx)->limit = static_cast<size_t>(bytes);
}

void sshcomp_decompress_free(void* ctx) {
    auto* z = static_cast<inflate_ctx*>(ctx);
    smemclr(z->window, sizeof z->window);
    delete z;
}

int sshcomp_decompress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen) {
    auto* z = static_cast<inflate_ctx*>(ctx);
    z->in.erase(z->in.begin(), z->in.begin() + static_cast<long>(z->pos));
    z->pos = 0;
    z->in.insert(z->in.end(), data, data + len);
    std::vector<unsigned char> result;
    z->out = &result;
    try {
        for (;;) {
            size_t pos = z->pos;
            int bitpos = z->bitpos;
            size_t produced = result.size();
            unsigned long total = z->total;
            try {
                if (!step(z)) break;
            } catch (NeedMore&) {
                // Back to the start of the step; its bytes are read again.
                z->pos = pos;
                z->bitpos = bitpos;
                result.resize(produced);
                z->total = total;
                break;
            }
        }
    } catch (Bad&) {
        *out = nullptr;
        *outlen = 0;
        return 0;
    }
    *outlen = static_cast<int>(result.size());
    *out = static_cast<unsigned char*>(checked_calloc(result.size() ? result.size() : 1, 1));
    if (!result.empty()) std::memcpy(*out, result.data(), result.size());
    return 1;
}
