// Inflate for the packet decompressor: a state machine that takes each
// packet's bytes into a bit buffer and runs until the bits run short, then
// waits in the same state for the next packet.
#include "ssh/compress/inflate.h"

#include "ssh/base/memory.h"
#include "ssh/compress/inflate_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr int kWindow = 32768;
constexpr int kFirstOut = 256;
constexpr int kGrowBy = 512;
constexpr int kSsh1Limit = 256 * 1024;
constexpr int kShortMatch = 32; // matches up to this long are copied byte by byte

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

enum class State {
    Header,
    BlockHeader,
    StoredLen,
    StoredData,
    TableCounts,
    CodeLenLens,
    CodeLens,
    Symbol,
    LenExtra,
    DistSym,
    DistExtra,
    Copy,
    Done,
};

// The fixed codes, built on first use and kept for the process.
struct FixedTables {
    inflate_table* lit;
    inflate_table* dist;
    FixedTables() {
        unsigned char l[288];
        int i = 0;
        for (; i < 144; ++i)
            l[i] = 8;
        for (; i < 256; ++i)
            l[i] = 9;
        for (; i < 280; ++i)
            l[i] = 7;
        for (; i < 288; ++i)
            l[i] = 8;
        lit = inflate_make_table(l, 288);
        for (i = 0; i < 30; ++i)
            l[i] = 5;
        dist = inflate_make_table(l, 30);
    }
    ~FixedTables() {
        inflate_free_table(lit);
        inflate_free_table(dist);
    }
};

const FixedTables& fixed() {
    static const FixedTables tables;
    return tables;
}

} // namespace

struct inflate_ctx {
    uint64_t bitbuf;
    int nbits;
    State state;
    bool failed; // a stream error ends the stream for good
    bool last;   // the block in progress is the final one
    inflate_table* dyn_lit;
    inflate_table* dyn_dist;
    const inflate_table* lit; // the codes of the block in progress
    const inflate_table* dist;
    // A dynamic block's counts and the lengths read so far.
    int nlen, ndist, nclen, got;
    unsigned char lengths[286 + 30];
    inflate_table* cl;
    int len, distance; // of the match in progress
    int sym;
    unsigned long total; // bytes ever output
    int limit;           // of one packet's output
    unsigned char* out;
    int outlen, outcap;
    // Last: a new context clears the fields before it. Only the first
    // `total` bytes (all once the stream has gone round) are ever read, as
    // a match may not reach before the start.
    unsigned char window[kWindow];

    bool need(int n) { return nbits >= n; }
    unsigned take(int n) {
        unsigned v = static_cast<unsigned>(bitbuf & ((uint64_t{1} << n) - 1));
        bitbuf >>= n;
        nbits -= n;
        return v;
    }
    void free_dynamic() {
        inflate_free_table(dyn_lit);
        inflate_free_table(dyn_dist);
        inflate_free_table(cl);
        dyn_lit = dyn_dist = cl = nullptr;
    }
    // Room for n more bytes of output, within the limit; the buffer at
    // least doubles, so that a packet's output is not copied again and again.
    void reserve(int n) {
        if (outcap - outlen >= n) return;
        int want = outcap ? outcap : kFirstOut;
        while (want - outlen < n)
            want = want > limit / 2 ? outlen + n : want * 2;
        if (want < outcap + kGrowBy) want = outcap + kGrowBy;
        outcap = want;
        out = static_cast<unsigned char*>(checked_realloc(out, static_cast<size_t>(outcap), 1));
    }
    // Appends n bytes to the history (only the last window's worth counts).
    void remember(const unsigned char* src, int n) {
        if (n > kWindow) {
            total += static_cast<unsigned long>(n - kWindow);
            src += n - kWindow;
            n = kWindow;
        }
        int pos = static_cast<int>(total % kWindow);
        int first = n < kWindow - pos ? n : kWindow - pos;
        std::memcpy(window + pos, src, static_cast<size_t>(first));
        std::memcpy(window, src + first, static_cast<size_t>(n - first));
        total += static_cast<unsigned long>(n);
    }
    // false when the packet's output would pass the limit.
    bool inflate_output_byte(unsigned char b) {
        if (outlen >= limit) return false;
        if (outlen == outcap) reserve(1);
        out[outlen++] = b;
        window[total % kWindow] = b;
        ++total;
        return true;
    }
};

namespace {

enum Result { Ok, Wait, Bad };

// The symbol of the next code, or Wait/Bad in *r.
int decode(inflate_ctx* z, const inflate_table* t, Result* r) {
    // Most codes end within the first level.
    inflate_entry e = t->entries[z->bitbuf & ((1u << t->bits) - 1)];
    if (inflate_entry_is_symbol_within(e, z->nbits)) {
        z->take(inflate_entry_bits(e));
        *r = Ok;
        return inflate_entry_value(e);
    }
    int used = 0;
    int sym = inflate_lookup(t, z->bitbuf, z->nbits, &used);
    if (sym == -1) {
        *r = Wait;
    } else if (sym == -2) {
        *r = Bad;
    } else {
        z->take(used);
        *r = Ok;
    }
    return sym;
}

// The code lengths of a dynamic block, resuming at z->got.
Result code_lengths(inflate_ctx* z) {
    int total = z->nlen + z->ndist;
    while (z->got < total) {
        int used = 0;
        int sym = inflate_lookup(z->cl, z->bitbuf, z->nbits, &used);
        if (sym == -1) return Wait;
        if (sym == -2) return Bad;
        if (sym < 16) {
            z->take(used);
            z->lengths[z->got++] = static_cast<unsigned char>(sym);
            continue;
        }
        // A repeat code and its extra bits are taken together.
        int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (!z->need(used + extra)) return Wait;
        z->take(used);
        int rep = static_cast<int>(z->take(extra));
        unsigned char value = 0;
        if (sym == 16) {
            if (z->got == 0) return Bad; // no previous length
            value = z->lengths[z->got - 1];
            rep += 3;
        } else {
            rep += sym == 17 ? 3 : 11;
        }
        if (z->got + rep > total) return Bad;
        while (rep--)
            z->lengths[z->got++] = value;
    }
    if (z->lengths[256] == 0) return Bad; // no end-of-block code
    z->dyn_lit = inflate_make_table(z->lengths, z->nlen);
    z->dyn_dist = inflate_make_table(z->lengths + z->nlen, z->ndist);
    if (!z->dyn_lit || !z->dyn_dist) return Bad;
    z->lit = z->dyn_lit;
    z->dist = z->dyn_dist;
    return Ok;
}

// Copies the match in progress at once when it fits within the packet's
// limit (z->len becomes 0); else leaves it to the byte-wise copy.
void copy_whole_match(inflate_ctx* z) {
    if (z->limit - z->outlen >= z->len) {
        // The bytes before the match's own output come from the history
        // (at most two runs, across its wrap); a match that overlaps
        // itself repeats what it has just written.
        z->reserve(z->len);
        unsigned char* dst = z->out + z->outlen;
        int n = z->len, d = z->distance;
        if (n <= kShortMatch) {
            // A short match goes byte by byte into the output and the
            // history at once; the history then holds each byte before a
            // match that overlaps itself reads it again.
            int from = static_cast<int>((z->total - static_cast<unsigned long>(d)) % kWindow);
            int to = static_cast<int>(z->total % kWindow);
            if (from + n <= kWindow && to + n <= kWindow) {
                const unsigned char* src = z->window + from;
                unsigned char* hist = z->window + to;
                if (d >= 8 && n >= 8) {
                    // Eight bytes at a time, the last piece ending at the
                    // match's end: a match that starts at least eight back
                    // reads in each piece only bytes written before it.
                    // The three places step on together by fixed strides.
                    const unsigned char* s = src;
                    unsigned char *o = dst, *h = hist;
                    uint64_t v;
                    int k = 0;
                    for (; k + 8 < n; k += 8, s += 8, o += 8, h += 8) {
                        std::memcpy(&v, s, 8);
                        std::memcpy(o, &v, 8);
                        std::memcpy(h, &v, 8);
                    }
                    int back = k - (n - 8);
                    std::memcpy(&v, s - back, 8);
                    std::memcpy(o - back, &v, 8);
                    std::memcpy(h - back, &v, 8);
                } else if (d >= n && n >= 4) {
                    // Two pieces of four that may overlap, both read first.
                    uint32_t head, tail;
                    std::memcpy(&head, src, 4);
                    std::memcpy(&tail, src + n - 4, 4);
                    std::memcpy(dst, &head, 4);
                    std::memcpy(dst + n - 4, &tail, 4);
                    std::memcpy(hist, &head, 4);
                    std::memcpy(hist + n - 4, &tail, 4);
                } else {
                    for (int k = 0; k < n; ++k) {
                        unsigned char b = src[k];
                        dst[k] = b;
                        hist[k] = b;
                    }
                }
            } else {
                for (int k = 0; k < n; ++k) {
                    unsigned char b = z->window[(from + k) % kWindow];
                    dst[k] = b;
                    z->window[(to + k) % kWindow] = b;
                }
            }
            z->total += static_cast<unsigned long>(n);
            z->outlen += n;
            z->len = 0;
            return;
        }
        int early = n < d ? n : d;
        int from = static_cast<int>((z->total - static_cast<unsigned long>(d)) % kWindow);
        int first = early < kWindow - from ? early : kWindow - from;
        std::memcpy(dst, z->window + from, static_cast<size_t>(first));
        std::memcpy(dst + first, z->window, static_cast<size_t>(early - first));
        // Past the history, the output repeats its first d bytes: what is
        // written so far is whole periods of them, so it is copied again,
        // doubling each time, instead of byte by byte.
        for (int k = early; k < n;) {
            int piece = k < n - k ? k : n - k;
            std::memcpy(dst + k, dst, static_cast<size_t>(piece));
            k += piece;
        }
        z->remember(dst, n);
        z->outlen += n;
        z->len = 0;
    }
}

// The bit buffer topped up from the packet's bytes to at least 56 bits, or
// as far as they go: whole bytes, eight loaded at once where the packet has
// them.
inline void top_up(inflate_ctx* z, const unsigned char* data, int len, int& at) {
    if (z->nbits > 56) return;
    if (len - at >= 8) {
        // The eight bytes at fixed offsets from one pointer, least
        // significant first.
        const unsigned char* p = data + at;
        uint64_t v = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                     static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                     static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
                     static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
        int bytes = (63 - z->nbits) >> 3;
        z->bitbuf |= (v & ((uint64_t{1} << (8 * bytes)) - 1)) << z->nbits;
        z->nbits += 8 * bytes;
        at += bytes;
        return;
    }
    while (z->nbits <= 56 && at < len) {
        z->bitbuf |= static_cast<uint64_t>(data[at++]) << z->nbits;
        z->nbits += 8;
    }
}

enum class Inline { Copied, Stopped, Bad };

// A match whose length symbol was just read, taken in one go when its bits
// are there: Copied when the literal loop may go on. Else the match stops
// in the state the step-wise path would be in at that point, its fields
// set (Stopped), or the stream is refused (Bad).
Inline match_inline(inflate_ctx* z, int lsym, const unsigned char* data, int len, int& at) {
    top_up(z, data, len, at);
    z->sym = lsym;
    if (!z->need(kLenExtra[lsym])) {
        z->state = State::LenExtra;
        return Inline::Stopped;
    }
    z->len = kLenBase[lsym] + static_cast<int>(z->take(kLenExtra[lsym]));
    top_up(z, data, len, at);
    const inflate_table* dt = z->dist;
    inflate_entry e = dt->entries[z->bitbuf & ((1u << dt->bits) - 1)];
    if (!inflate_entry_is_symbol_within(e, z->nbits) || inflate_entry_value(e) >= 30) {
        z->state = State::DistSym;
        return Inline::Stopped;
    }
    z->take(inflate_entry_bits(e));
    int dsym = inflate_entry_value(e);
    z->sym = dsym;
    if (!z->need(kDistExtra[dsym])) {
        z->state = State::DistExtra;
        return Inline::Stopped;
    }
    z->distance = kDistBase[dsym] + static_cast<int>(z->take(kDistExtra[dsym]));
    if (static_cast<unsigned long>(z->distance) > z->total) return Inline::Bad;
    copy_whole_match(z);
    if (z->len > 0) {
        z->state = State::Copy;
        return Inline::Stopped;
    }
    return Inline::Copied;
}

// One state's work; Wait when the bits in the buffer are not enough.
Result step(inflate_ctx* z, const unsigned char* data, int len, int& at) {
    Result r = Ok;
    switch (z->state) {
    case State::Header: {
        if (!z->need(16)) return Wait;
        unsigned cmf = z->take(8), flg = z->take(8);
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((cmf << 8) | flg) % 31)
            return Bad;
        z->state = State::BlockHeader;
        return Ok;
    }
    case State::BlockHeader: {
        if (!z->need(3)) return Wait;
        z->last = z->take(1);
        unsigned type = z->take(2);
        z->free_dynamic();
        if (type == 0) {
            z->state = State::StoredLen;
        } else if (type == 1) {
            z->lit = fixed().lit;
            z->dist = fixed().dist;
            z->state = State::Symbol;
        } else if (type == 2) {
            z->state = State::TableCounts;
        } else {
            return Bad;
        }
        return Ok;
    }
    case State::StoredLen: {
        z->take(z->nbits % 8); // the rest of the header's byte
        if (!z->need(32)) return Wait;
        unsigned n = z->take(16), nn = z->take(16);
        if ((n ^ 0xFFFFu) != nn) return Bad;
        z->len = static_cast<int>(n);
        z->state = State::StoredData;
        return Ok;
    }
    case State::StoredData:
        // The bit buffer holds whole bytes here.
        while (z->len > 0) {
            unsigned char b;
            if (z->nbits >= 8) {
                b = static_cast<unsigned char>(z->take(8));
            } else if (at < len) {
                // The packet's bytes go across in one piece, within the limit.
                int n = z->len < len - at ? z->len : len - at;
                if (n > z->limit - z->outlen) n = z->limit - z->outlen;
                if (n > 1) {
                    z->reserve(n);
                    std::memcpy(z->out + z->outlen, data + at, static_cast<size_t>(n));
                    z->remember(data + at, n);
                    z->outlen += n;
                    z->len -= n;
                    at += n;
                    continue;
                }
                b = data[at++];
            } else {
                return Wait;
            }
            if (!z->inflate_output_byte(b)) return Bad;
            --z->len;
        }
        z->state = z->last ? State::Done : State::BlockHeader;
        return Ok;
    case State::TableCounts:
        if (!z->need(14)) return Wait;
        z->nlen = static_cast<int>(z->take(5)) + 257;
        z->ndist = static_cast<int>(z->take(5)) + 1;
        z->nclen = static_cast<int>(z->take(4)) + 4;
        if (z->nlen > 286 || z->ndist > 30) return Bad;
        std::memset(z->lengths, 0, sizeof z->lengths);
        z->got = 0;
        z->state = State::CodeLenLens;
        return Ok;
    case State::CodeLenLens:
        while (z->got < z->nclen) {
            if (!z->need(3)) return Wait;
            z->lengths[kClOrder[z->got++]] = static_cast<unsigned char>(z->take(3));
        }
        z->cl = inflate_make_table(z->lengths, 19);
        if (!z->cl) return Bad;
        std::memset(z->lengths, 0, sizeof z->lengths);
        z->got = 0;
        z->state = State::CodeLens;
        return Ok;
    case State::CodeLens:
        r = code_lengths(z);
        if (r != Ok) return r;
        inflate_free_table(z->cl);
        z->cl = nullptr;
        z->state = State::Symbol;
        return Ok;
    case State::Symbol: {
        // Literals follow each other here without a return to the loop,
        // the bit buffer topped up as the loop would.
        int sym;
        const inflate_table* lit = z->lit;
        const uint32_t mask = (1u << lit->bits) - 1;
        for (;;) {
            // A full buffer holds at least three literal codes.
            if (z->nbits < 15) top_up(z, data, len, at);
            inflate_entry e = lit->entries[z->bitbuf & mask];
            if (inflate_entry_is_symbol_within(e, z->nbits)) {
                z->take(inflate_entry_bits(e));
                sym = inflate_entry_value(e);
            } else {
                sym = decode(z, lit, &r);
                if (r != Ok) return r;
            }
            if (sym > 256 && sym <= 285) {
                Inline m = match_inline(z, sym - 257, data, len, at);
                if (m == Inline::Copied) continue;
                return m == Inline::Bad ? Bad : Ok;
            }
            if (sym >= 256) break;
            if (z->outlen < z->outcap && z->outlen < z->limit) {
                z->out[z->outlen++] = static_cast<unsigned char>(sym);
                z->window[z->total++ % kWindow] = static_cast<unsigned char>(sym);
            } else if (!z->inflate_output_byte(static_cast<unsigned char>(sym))) {
                return Bad;
            }
        }
        if (sym == 256) {
            z->state = z->last ? State::Done : State::BlockHeader;
        } else if (sym > 285) {
            return Bad;
        } else {
            z->sym = sym - 257;
            z->state = State::LenExtra;
        }
        return Ok;
    }
    case State::LenExtra:
        if (!z->need(kLenExtra[z->sym])) return Wait;
        z->len = kLenBase[z->sym] + static_cast<int>(z->take(kLenExtra[z->sym]));
        z->state = State::DistSym;
        return Ok;
    case State::DistSym: {
        int sym = decode(z, z->dist, &r);
        if (r != Ok) return r;
        if (sym >= 30) return Bad;
        z->sym = sym;
        z->state = State::DistExtra;
        return Ok;
    }
    case State::DistExtra:
        if (!z->need(kDistExtra[z->sym])) return Wait;
        z->distance = kDistBase[z->sym] + static_cast<int>(z->take(kDistExtra[z->sym]));
        if (static_cast<unsigned long>(z->distance) > z->total) return Bad; // before the start
        z->state = State::Copy;
        return Ok;
    case State::Copy:
        copy_whole_match(z);
        while (z->len > 0) {
            if (!z->inflate_output_byte(
                    z->window[(z->total - static_cast<unsigned long>(z->distance)) % kWindow]))
                return Bad;
            --z->len;
        }
        z->state = State::Symbol;
        return Ok;
    case State::Done:
        at = len; // nothing follows the final block
        return Wait;
    }
    return Ok;
}

// Runs the state machine over the bits there are, topping up the bit buffer
// from the packet's bytes before each state.
Result run(inflate_ctx* z, const unsigned char* data, int len) {
    int at = 0;
    for (;;) {
        top_up(z, data, len, at);
        Result r = step(z, data, len, at);
        if (r == Bad) return Bad;
        if (r == Wait && at == len) return Ok;
    }
}

} // namespace

// A new context is cleared, and a freed one wiped, up to offsets of fields.
static_assert(std::is_standard_layout_v<inflate_ctx>);

namespace {

// The block of the last freed context, wiped as far as its stream wrote;
// none while a context holds it. A context is as large as its window, and
// a block of that size allocated afresh for each stream (and, under
// AddressSanitizer, marked usable and then unusable again byte for byte)
// cost more than a short stream's decoding.
std::atomic<inflate_ctx*> spare_ctx{nullptr};

} // namespace

inflate_ctx* sshcomp_decompress_new() {
    inflate_ctx* z = spare_ctx.exchange(nullptr);
    if (!z) z = static_cast<inflate_ctx*>(checked_realloc(nullptr, 1, sizeof(inflate_ctx)));
    std::memset(z, 0, offsetof(inflate_ctx, window));
    z->state = State::Header;
    z->limit = kSsh1Limit;
    return z;
}

void sshcomp_decompress_set_limit(void* ctx, int bytes) {
    static_cast<inflate_ctx*>(ctx)->limit = bytes;
}

void sshcomp_decompress_free(void* ctx) {
    auto* z = static_cast<inflate_ctx*>(ctx);
    if (!z) return;
    z->free_dynamic();
    std::free(z->out);
    size_t used = z->total < static_cast<unsigned long>(kWindow) ? z->total : kWindow;
    smemclr(z, offsetof(inflate_ctx, window) + used);
    inflate_ctx* none = nullptr;
    if (!spare_ctx.compare_exchange_strong(none, z)) std::free(z);
}

namespace {

// One packet's bytes into z->out from its start, in the room it already has.
Result decode_packet(inflate_ctx* z, const unsigned char* data, int len) {
    z->outlen = 0;
    Result r = z->failed ? Bad : run(z, data, len);
    if (r == Bad) z->failed = true;
    return r;
}

} // namespace

int sshcomp_decompress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen) {
    auto* z = static_cast<inflate_ctx*>(ctx);
    // A buffer kept by sshcomp_decompress_kept is not handed out.
    std::free(z->out);
    z->out = nullptr;
    z->outcap = 0;
    if (decode_packet(z, data, len) == Bad) {
        std::free(z->out);
        z->out = nullptr;
        *out = nullptr;
        *outlen = 0;
        return 0;
    }
    if (!z->out) z->out = static_cast<unsigned char*>(checked_calloc(1, 1));
    *out = z->out;
    *outlen = z->outlen;
    z->out = nullptr;
    return 1;
}

int sshcomp_decompress_kept(void* ctx, const unsigned char* data, int len,
                            const unsigned char** out, int* outlen) {
    auto* z = static_cast<inflate_ctx*>(ctx);
    if (decode_packet(z, data, len) == Bad) {
        z->outlen = 0;
        *out = nullptr;
        *outlen = 0;
        return 0;
    }
    *out = z->out;
    *outlen = z->outlen;
    return 1;
}
