// The block buffering that every Merkle-Damgard hash here shares: bytes are
// gathered into the state's block and each full block goes to the hash's
// compression function.
#pragma once

#include <cstring>

template <int BlockSize, class Word, class Compress>
void hash_feed_blocks(Word* h, unsigned char (&block)[BlockSize], int& blkused, const void* data,
                      int len, Compress compress) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (blkused) {
        int n = len < BlockSize - blkused ? len : BlockSize - blkused;
        if (n > 0) std::memcpy(block + blkused, p, n);
        blkused += n;
        p += n;
        len -= n;
        if (blkused < BlockSize) return;
        compress(h, block);
        blkused = 0;
    }
    for (; len >= BlockSize; len -= BlockSize, p += BlockSize)
        compress(h, p);
    if (len > 0) std::memcpy(block, p, len);
    blkused = len;
}
