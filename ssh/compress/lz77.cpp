// The window keeps one chain node per position, linked into the hash bucket
// of the three bytes starting there; a match search walks the bucket of the
// current three bytes and extends every candidate in step.
#include "ssh/compress/lz77.h"

#include "ssh/base/memory.h"

#include <cstdlib>

namespace {

constexpr int kWindow = 32768;
constexpr int kWindowMask = kWindow - 1;
constexpr int kHashSize = 2039;
constexpr int kMaxCandidates = 32;
constexpr short kNone = -1;

struct Node {
    short next;   // older position in the same bucket
    short prev;   // newer position, kNone at the bucket's head
    short bucket; // kNone when not linked
};

int lz77_hash(unsigned char c0, unsigned char c1, unsigned char c2) {
    return (c0 * 257 + c1 * 263 + c2 * 269) % kHashSize;
}

} // namespace

struct lz77_ctx {
    unsigned char window[kWindow];
    Node nodes[kWindow];
    short heads[kHashSize];
    int pos; // where the next byte goes
    // Positions of the last bytes entered that had no two bytes after them
    // to hash yet.
    int held[3];
    int nheld;

    void unlink(int p) {
        Node& n = nodes[p];
        if (n.bucket == kNone) return;
        if (n.prev == kNone)
            heads[n.bucket] = n.next;
        else
            nodes[n.prev].next = n.next;
        if (n.next != kNone) nodes[n.next].prev = n.prev;
        n.next = n.prev = n.bucket = kNone;
    }

    void lz77_insert_hash(int p, int h) {
        Node& n = nodes[p];
        n.bucket = static_cast<short>(h);
        n.prev = kNone;
        n.next = heads[h];
        if (n.next != kNone) nodes[n.next].prev = static_cast<short>(p);
        heads[h] = static_cast<short>(p);
    }

    // Enters data[i]; hashed now when two bytes follow it in data, else held.
    void consume(const unsigned char* data, int len, int i) {
        unlink(pos);
        window[pos] = data[i];
        if (i + 2 < len)
            lz77_insert_hash(pos, lz77_hash(data[i], data[i + 1], data[i + 2]));
        else
            held[nheld++] = pos;
        pos = (pos + 1) & kWindowMask;
    }

    // The held bytes get their hashes as far as the new data completes them.
    void enter_held(const unsigned char* data, int len) {
        unsigned char seq[5];
        int n = 0;
        for (int k = 0; k < nheld; ++k)
            seq[n++] = window[held[k]];
        for (int k = 0; k < len && k < 2; ++k)
            seq[n++] = data[k];
        int kept = 0;
        for (int k = 0; k < nheld; ++k) {
            if (k + 2 < n)
                lz77_insert_hash(held[k], lz77_hash(seq[k], seq[k + 1], seq[k + 2]));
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

// The byte `k` places after the candidate `d` bytes back from data[i]: in the
// window, or, for a match overlapping its own output, in data itself.
unsigned char at(const lz77_ctx* z, const unsigned char* data, int i, int d, int k) {
    return k < d ? z->window[(z->pos - d + k) & kWindowMask] : data[i + k - d];
}

// The longest match for data[i..], which has at least 3 bytes; on equal
// length the most recent position.
Match find_match(const lz77_ctx* z, const unsigned char* data, int len, int i) {
    int cands[kMaxCandidates];
    int n = 0;
    int h = lz77_hash(data[i], data[i + 1], data[i + 2]);
    for (int p = z->heads[h]; p != kNone && n < kMaxCandidates; p = z->nodes[p].next) {
        int d = (z->pos - p) & kWindowMask;
        if (d == 0) d = kWindow;
        if (at(z, data, i, d, 0) == data[i] && at(z, data, i, d, 1) == data[i + 1] &&
            at(z, data, i, d, 2) == data[i + 2])
            cands[n++] = d;
    }
    if (n == 0) return {0, 0};
    int length = 3;
    while (i + length < len) {
        int kept = 0;
        for (int k = 0; k < n; ++k)
            if (at(z, data, i, cands[k], length) == data[i + length]) cands[kept++] = cands[k];
        if (kept == 0) break;
        n = kept;
        ++length;
    }
    return {cands[0], length};
}

} // namespace

lz77_ctx* lz77_new() {
    auto* z = static_cast<lz77_ctx*>(checked_calloc(1, sizeof(lz77_ctx)));
    for (Node& n : z->nodes)
        n.next = n.prev = n.bucket = kNone;
    for (short& h : z->heads)
        h = kNone;
    return z;
}

void lz77_free(lz77_ctx* z) {
    if (!z) return;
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
