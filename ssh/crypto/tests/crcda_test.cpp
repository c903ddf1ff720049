// The CRC compensation attack detector.
#include "ssh/crypto/crc32.h"
#include "ssh/crypto/crcda.h"
#include "ssh/crypto/tests/vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

Bytes Blocks(size_t n, unsigned seed) {
    Bytes b(n * 8);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<unsigned char>(x >> 24);
    }
    return b;
}

} // namespace

TEST(Crcda, RepeatedBlocksWithoutTheCrcRelationPass) {
    crcda_ctx* ctx = crcda_make_context();
    Bytes body = Blocks(8, 1); // 64 bytes: the table path
    std::memcpy(body.data() + 40, body.data() + 8, 8);
    EXPECT_EQ(crcda_detect(ctx, body.data(), 64), 0);
    Bytes small = Blocks(7, 2); // 56 bytes: pairwise comparison
    std::memcpy(small.data() + 48, small.data(), 8);
    EXPECT_EQ(crcda_detect(ctx, small.data(), 56), 0);
    crcda_free_context(ctx);
}

TEST(Crcda, CrcRelationOfARepeatedBlockIsDetected) {
    // The check is linear in the set of places that hold the repeated block:
    // each place adds a fixed 32-bit value. Among 33 places some subset sums
    // to zero; a body repeating one block exactly there carries the attack.
    const size_t n = 33;
    const unsigned char one[4] = {1, 0, 0, 0}, zero[8] = {};
    std::vector<uint32_t> value(n);
    for (size_t k = 0; k < n; ++k) {
        uint32_t crc = 0;
        for (size_t b = 0; b < n; ++b) {
            crc = crc32_update(crc, b == k ? one : zero, 4);
            crc = crc32_update(crc, zero, 4);
        }
        value[k] = crc;
    }
    // Gaussian elimination over GF(2), remembering which places make each row.
    std::vector<uint32_t> row(value);
    std::vector<uint64_t> made(n);
    for (size_t k = 0; k < n; ++k)
        made[k] = uint64_t(1) << k;
    uint64_t subset = 0;
    std::vector<bool> used(n, false);
    for (int bit = 31; bit >= 0; --bit) {
        size_t pivot = n;
        for (size_t k = 0; k < n; ++k)
            if (!used[k] && (row[k] >> bit & 1)) pivot = k;
        if (pivot == n) continue;
        used[pivot] = true;
        for (size_t k = 0; k < n; ++k)
            if (k != pivot && (row[k] >> bit & 1)) {
                row[k] ^= row[pivot];
                made[k] ^= made[pivot];
            }
    }
    for (size_t k = 0; k < n && !subset; ++k)
        if (!used[k] && row[k] == 0) subset = made[k];
    ASSERT_NE(subset, 0u);

    Bytes body = Blocks(n, 3);
    int first = -1, copies = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!(subset >> k & 1)) continue;
        if (first < 0)
            first = static_cast<int>(k);
        else
            std::memcpy(body.data() + 8 * k, body.data() + 8 * first, 8);
        ++copies;
    }
    ASSERT_GE(copies, 2);
    crcda_ctx* ctx = crcda_make_context();
    EXPECT_EQ(crcda_check_block(body.data() + 8 * first, body.data(), 8 * n), 1);
    EXPECT_EQ(crcda_detect(ctx, body.data(), 8 * n), 1);
    // One copy fewer breaks the relation and the body passes.
    body[8 * first] ^= 0x5A;
    EXPECT_EQ(crcda_detect(ctx, body.data(), 8 * n), 0);
    crcda_free_context(ctx);
}

TEST(Crcda, TableGrowsForLargeBodiesAndStays) {
    crcda_ctx* ctx = crcda_make_context();
    Bytes b8000 = Blocks(1000, 4);
    EXPECT_EQ(crcda_detect(ctx, b8000.data(), 8000), 0);
    EXPECT_EQ(ctx->size, 4096u);
    Bytes b24000 = Blocks(3000, 5);
    EXPECT_EQ(crcda_detect(ctx, b24000.data(), 24000), 0);
    EXPECT_EQ(ctx->size, 16384u);
    EXPECT_EQ(crcda_detect(ctx, b8000.data(), 8000), 0);
    EXPECT_EQ(ctx->size, 16384u);
    crcda_free_context(ctx);
}
