// The window remembers, for every position entered, the three bytes starting
// there, linked newest first to the older positions of the same three bytes'
// hash. A match search collects the first 32 of them whose three bytes are
// the current ones (the candidates) and keeps the longest match among them,
// the most recent on equal length.
//
// The candidates are exactly those of a walk of the 2039-bucket hash of the
// three bytes, (c0 * 257 + c1 * 263 + c2 * 269) mod 2039, newest first: only
// positions with the same three bytes count there, whatever else shares the
// bucket. The finer hash here finds them without walking the others; how
// fine it is changes only how many other positions a walk steps over.
//
// The context is held in four arrays rather than one block: a short stream
// (one packet) touches little of them, and an allocator serves the window,
// its keys and links (under 100 KiB each) from memory it keeps. The hash has
// 64 Ki heads (256 KiB): on bytes with few repeats, a coarser one made most
// steps of a walk land on other triples, and the compressor took 1.7 times
// zlib's time on random data (about 1.0 at this size).
//
// A freed context hands itself on to the next one, its heads empty again
// and its slots wiped as far as its stream wrote them (or, while another
// context is kept, its heads alone): a block of the heads' size, allocated
// afresh, is filled with kNone on every new stream (and, under
// AddressSanitizer, mapped and faulted in page by page), where a short
// stream wrote a head for each of its few positions, which its free empties
// one by one.
#include "ssh/compress/lz77.h"

#include "ssh/base/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWindow = 32768;
constexpr int kWindowMask = kWindow - 1;
constexpr int kHashBits = 16;
constexpr int kMaxCandidates = 32;
constexpr size_t kHeads = size_t{1} << kHashBits;
constexpr uint32_t kNone = ~uint32_t{0};
// Stream positions are counted in 32 bits: once they reach kRebaseAt, every
// position is moved back by kRebaseBy (a multiple of the window, so that
// each keeps its slot) and those left far behind are forgotten.
constexpr uint32_t kRebaseAt = 0xC0000000u;
constexpr uint32_t kRebaseBy = 0x80000000u;

unsigned triple(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2];
}

unsigned fine_hash(unsigned key) {
    return (key * 2654435761u) >> (32 - kHashBits);
}

// The heads of the last freed context, every one kNone; none while a
// context holds them.
std::atomic<uint32_t*> spare_heads{nullptr};

uint32_t* take_heads() {
    if (uint32_t* heads = spare_heads.exchange(nullptr)) return heads;
    auto* heads = static_cast<uint32_t*>(checked_realloc(nullptr, kHeads, sizeof(uint32_t)));
    // Every byte of kNone is 0xFF: one fill instead of a loop over the heads.
    static_assert(kNone == ~uint32_t{0});
    std::memset(heads, 0xFF, kHeads * sizeof(uint32_t));
    return heads;
}

} // namespace

struct lz77_ctx {
    unsigned char* window; // kWindow bytes
    // Per window slot, for the position that last filled it: its three
    // bytes, and how far back the next older position of the same hash
    // lies (0: none within the window).
    unsigned char* keys; // 3 * kWindow
    uint16_t* older;     // kWindow
    uint32_t* heads;     // the newest position of each hash
    uint32_t entered;    // stream position of the next byte
    // Positions of the last bytes entered that had no two bytes after them
    // to hash yet.
    uint32_t held[3];
    int nheld;

    unsigned key_at(uint32_t p) const {
        return triple(keys + 3 * static_cast<size_t>(p & kWindowMask));
    }

    // Positions are entered in increasing order, so the newest of a hash is
    // behind p. Each array's element is found once and reached through its
    // pointer.
    void lz77_insert_hash(uint32_t p, unsigned key) {
        uint32_t* head = heads + fine_hash(key);
        size_t slot = p & kWindowMask;
        uint32_t newest = *head;
        uint32_t back = newest == kNone ? 0 : p - newest;
        older[slot] = static_cast<uint16_t>(back <= static_cast<uint32_t>(kWindow) ? back : 0);
        unsigned char* k = keys + 3 * slot;
        k[0] = static_cast<unsigned char>(key >> 16);
        k[1] = static_cast<unsigned char>(key >> 8);
        k[2] = static_cast<unsigned char>(key);
        *head = p;
    }

    // The links between slots are distances and move with their positions.
    void rebase() {
        auto moved = [](uint32_t p) { return p == kNone || p < kRebaseBy ? kNone : p - kRebaseBy; };
        for (size_t h = 0; h < kHeads; ++h)
            heads[h] = moved(heads[h]);
        for (int k = 0; k < nheld; ++k)
            held[k] -= kRebaseBy;
        entered -= kRebaseBy;
    }

    // Enters data[i]; hashed now when two bytes follow it in data, else held.
    void consume(const unsigned char* data, int len, int i) {
        const unsigned char* at = data + i;
        window[entered & kWindowMask] = *at;
        if (i + 2 < len)
            lz77_insert_hash(entered, triple(at));
        else
            held[nheld++] = entered;
        if (++entered == kRebaseAt) rebase();
    }

    // The held bytes get their hashes as far as the new data completes them.
    void enter_held(const unsigned char* data, int len) {
        unsigned char seq[5];
        int n = 0;
        for (int k = 0; k < nheld; ++k)
            seq[n++] = window[held[k] & kWindowMask];
        for (int k = 0; k < len && k < 2; ++k)
            seq[n++] = data[k];
        int kept = 0;
        for (int k = 0; k < nheld; ++k) {
            if (k + 2 < n)
                lz77_insert_hash(held[k], triple(seq + k));
            else
                held[kept++] = held[k];
        }
        nheld = kept;
    }
};

namespace {

struct Match {
    int distance; // 0: none
    int length;
};

// The byte `k` places after the position `d` bytes back from data[i]: in
// the window, or, for a match overlapping its own output, in data itself.
unsigned char byte_back(const lz77_ctx* z, const unsigned char* data, int i, int d, int k) {
    return k < d ? z->window[(z->entered - static_cast<uint32_t>(d - k)) & kWindowMask]
                 : data[i + k - d];
}

// How many of the first n bytes of a and b are the same: eight compared at
// a time, the last word that differs byte by byte.
int common_prefix(const unsigned char* a, const unsigned char* b, int n) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) break;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// How far data[i..len) matches the bytes `d` back from it, knowing that the
// first three do: from the window (in at most two runs, across its wrap),
// then, for a match overlapping its own output, from data itself.
int match_length(const lz77_ctx* z, const unsigned char* data, int len, int i, int d) {
    int most = len - i;
    int k = 3;
    uint32_t from = z->entered - static_cast<uint32_t>(d);
    for (int end = d < most ? d : most; k < end;) {
        int at = static_cast<int>((from + static_cast<uint32_t>(k)) & kWindowMask);
        int run = end - k < kWindow - at ? end - k : kWindow - at;
        int same = common_prefix(z->window + at, data + i + k, run);
        k += same;
        if (same < run) return k;
    }
    return k + common_prefix(data + i - d + k, data + i + k, most - k);
}

// The longest match for data[i..], which has at least 3 bytes.
Match find_match(const lz77_ctx* z, const unsigned char* data, int len, int i) {
    unsigned key = triple(data + i);
    int n = 0;
    Match best = {0, 0};
    uint32_t p = z->heads[fine_hash(key)];
    for (uint16_t back = 1; p != kNone && back != 0 && n < kMaxCandidates;
         back = z->older[p & kWindowMask], p -= back) {
        uint32_t d = z->entered - p;
        if (d > kWindow) break; // older positions have left the window
        if (z->key_at(p) != key) continue;
        ++n;
        // Only a candidate that also matches the byte where the best one
        // stopped can be longer.
        if (best.length && best.length < len - i &&
            byte_back(z, data, i, static_cast<int>(d), best.length) != data[i + best.length])
            continue;
        int length = match_length(z, data, len, i, static_cast<int>(d));
        if (length > best.length) best = {static_cast<int>(d), length};
        if (length == len - i) break; // none can be longer
    }
    return best;
}

// The last freed context with its arrays, every head kNone and the slots its
// stream wrote wiped; none while a context holds it. Its window, keys and
// links, allocated afresh for each stream (and, under AddressSanitizer,
// marked usable and then unusable again byte for byte), cost more than a
// short stream's matching.
std::atomic<lz77_ctx*> spare_ctx{nullptr};

} // namespace

lz77_ctx* lz77_new() {
    if (lz77_ctx* z = spare_ctx.exchange(nullptr)) return z;
    auto* z = static_cast<lz77_ctx*>(checked_calloc(1, sizeof(lz77_ctx)));
    // A slot is read only once its position has been entered (a hash head
    // or link leads only to entered positions, a match only to bytes behind
    // the next one), so the slots are not cleared first.
    z->window = static_cast<unsigned char*>(checked_realloc(nullptr, kWindow, 1));
    z->keys = static_cast<unsigned char*>(checked_realloc(nullptr, kWindow, 3));
    z->older = static_cast<uint16_t*>(checked_realloc(nullptr, kWindow, sizeof(uint16_t)));
    z->heads = take_heads();
    return z;
}

void lz77_free(lz77_ctx* z) {
    if (!z) return;
    // The stream has written the first `entered` window bytes and slots
    // (all of them once it has gone round); the rest hold none of its bytes.
    size_t used = z->entered < static_cast<uint32_t>(kWindow) ? z->entered : kWindow;
    // A stream that has not gone round still holds the key of every
    // position it hashed, all but the held ones at its end: their heads are
    // the only ones it wrote. A longer stream empties them all.
    uint32_t hashed = z->entered - static_cast<uint32_t>(z->nheld);
    if (z->entered < static_cast<uint32_t>(kWindow) && hashed < kHeads / 8) {
        for (uint32_t p = 0; p < hashed; ++p)
            z->heads[fine_hash(z->key_at(p))] = kNone;
    } else {
        std::memset(z->heads, 0xFF, kHeads * sizeof(uint32_t));
    }
    // Keeps the stores, as smemclr does: the block may be freed below.
    __asm__ __volatile__("" : : "r"(z->heads) : "memory");
    smemclr(z->window, used);
    smemclr(z->keys, 3 * used);
    smemclr(z->older, used * sizeof(uint16_t));
    z->entered = 0;
    smemclr(z->held, sizeof z->held);
    z->nheld = 0;
    lz77_ctx* no_ctx = nullptr;
    if (spare_ctx.compare_exchange_strong(no_ctx, z)) return;
    uint32_t* none = nullptr;
    if (!spare_heads.compare_exchange_strong(none, z->heads)) std::free(z->heads);
    std::free(z->window);
    std::free(z->keys);
    std::free(z->older);
    smemclr(z, sizeof *z);
    std::free(z);
}

void lz77_enter(lz77_ctx* z, const unsigned char* data, int len) {
    z->enter_held(data, len);
    for (int i = 0; i < len; ++i)
        z->consume(data, len, i);
}

void lz77_compress(lz77_ctx* z, const unsigned char* data, int len, const lz77_output& out) {
    z->enter_held(data, len);
    Match pending = {0, 0}; // found at data[i - 1]
    int i = 0;
    while (i < len) {
        Match m = len - i >= 3 ? find_match(z, data, len, i) : Match{0, 0};
        if (pending.distance) {
            if (m.distance && m.length >= pending.length + 2) {
                out.literal(out.ctx, data[i - 1]);
                pending = m;
                z->consume(data, len, i++);
                continue;
            }
            out.match(out.ctx, pending.distance, pending.length);
            int end = i - 1 + pending.length;
            while (i < end)
                z->consume(data, len, i++);
            pending = {0, 0};
        } else if (m.distance) {
            pending = m;
            z->consume(data, len, i++);
        } else {
            out.literal(out.ctx, data[i]);
            z->consume(data, len, i++);
        }
    }
}
