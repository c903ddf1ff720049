// The scramble and the checksum work on words; their bytes must be those of
// the byte-at-a-time definitions the server's codec uses, at every length,
// alignment and key-stream phase.
#include "comm/wire/ds_msg.h"
#include "comm/wire/ds_scramble.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> Bytes(int n, unsigned seed) {
    std::vector<BYTE> v(size_t(n) + 16);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = BYTE(seed >> 24);
    }
    return v;
}

WORD ByteChecksum(const BYTE* p, int n) {
    WORD sum = 0;
    for (int i = 0; i < n; ++i)
        if (i != 24 && i != 25) sum = WORD(sum + p[i]);
    return sum;
}

TEST(DSScramble, WordsGiveTheBytesOfTheDefinition) {
    for (int n : {0, 1, 7, 8, 9, 26, 27, 1791, 1792, 1793, 3590, 70001}) {
        for (int offset : {0, 3}) {
            std::vector<BYTE> fast = Bytes(n, unsigned(n)), slow = fast;
            BYTE key = BYTE(0x5C + n);
            ds_scramble::Apply(fast.data() + offset, n, key);
            for (int i = 0; i < n; ++i)
                slow[size_t(offset + i)] ^=
                    BYTE(key ^ BYTE(DWORD(ds_scramble::kTable[i % 7]) * DWORD(i)));
            ASSERT_EQ(fast, slow) << n << " bytes at offset " << offset;
        }
    }
}

TEST(DSScramble, ChecksumSkipsItsOwnFieldAtEveryLength) {
    for (int n : {0, 1, 24, 25, 26, 27, 33, 1024, 1031, 1032 * 8 + 5, 200000}) {
        for (int offset : {0, 5}) {
            std::vector<BYTE> v = Bytes(n, 99u + unsigned(n));
            // All-ones bytes make the lanes as full as they get.
            if (n == 200000)
                for (auto& b : v)
                    b = 0xFF;
            EXPECT_EQ(DSChecksum(v.data() + offset, n), ByteChecksum(v.data() + offset, n))
                << n << " bytes at offset " << offset;
        }
    }
}

} // namespace
