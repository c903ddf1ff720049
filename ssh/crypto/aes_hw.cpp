// AES counter mode through the processor's AES instructions, where it has
// them: the same round keys and counter as the table code, four blocks at a
// time so that the instructions overlap.
#include "ssh/crypto/aes_hw.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"

#include <immintrin.h>

namespace {

#define AES_HW_TARGET __attribute__((target("aes,sse2")))

AES_HW_TARGET inline __m128i counter_block(uint64_t hi, uint64_t lo) {
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                          static_cast<long long>(__builtin_bswap64(hi)));
}

AES_HW_TARGET inline __m128i encrypt(const __m128i* k, int nr, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < nr; ++r)
        b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[nr]);
}

} // namespace

bool aes_hw_available() {
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return has;
}

AES_HW_TARGET void aes_hw_sdctr(unsigned char* blk, int len, aes_ctx* ctx) {
    const int nr = ctx->nr;
    // The round keys were laid out for these instructions when the key was
    // set: they are loaded, not rebuilt, on each call.
    __m128i k[15];
    for (int r = 0; r <= nr; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->hw_keys + 16 * r));
    uint64_t hi = (uint64_t(ctx->iv[0]) << 32) | ctx->iv[1];
    uint64_t lo = (uint64_t(ctx->iv[2]) << 32) | ctx->iv[3];
    auto next = [&hi, &lo] {
        __m128i b = counter_block(hi, lo);
        if (++lo == 0) ++hi;
        return b;
    };
    for (; len >= 64; len -= 64, blk += 64) {
        __m128i b0 = _mm_xor_si128(next(), k[0]), b1 = _mm_xor_si128(next(), k[0]);
        __m128i b2 = _mm_xor_si128(next(), k[0]), b3 = _mm_xor_si128(next(), k[0]);
        for (int r = 1; r < nr; ++r) {
            b0 = _mm_aesenc_si128(b0, k[r]);
            b1 = _mm_aesenc_si128(b1, k[r]);
            b2 = _mm_aesenc_si128(b2, k[r]);
            b3 = _mm_aesenc_si128(b3, k[r]);
        }
        b0 = _mm_aesenclast_si128(b0, k[nr]);
        b1 = _mm_aesenclast_si128(b1, k[nr]);
        b2 = _mm_aesenclast_si128(b2, k[nr]);
        b3 = _mm_aesenclast_si128(b3, k[nr]);
        auto* p = reinterpret_cast<__m128i*>(blk);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b0));
        _mm_storeu_si128(p + 1, _mm_xor_si128(_mm_loadu_si128(p + 1), b1));
        _mm_storeu_si128(p + 2, _mm_xor_si128(_mm_loadu_si128(p + 2), b2));
        _mm_storeu_si128(p + 3, _mm_xor_si128(_mm_loadu_si128(p + 3), b3));
    }
    if (len >= 32) { // two blocks together, as the packets' tails often are
        __m128i b0 = _mm_xor_si128(next(), k[0]), b1 = _mm_xor_si128(next(), k[0]);
        for (int r = 1; r < nr; ++r) {
            b0 = _mm_aesenc_si128(b0, k[r]);
            b1 = _mm_aesenc_si128(b1, k[r]);
        }
        auto* p = reinterpret_cast<__m128i*>(blk);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(b0, k[nr])));
        _mm_storeu_si128(p + 1,
                         _mm_xor_si128(_mm_loadu_si128(p + 1), _mm_aesenclast_si128(b1, k[nr])));
        len -= 32;
        blk += 32;
    }
    for (; len >= 16; len -= 16, blk += 16) {
        auto* p = reinterpret_cast<__m128i*>(blk);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), encrypt(k, nr, next())));
    }
    ctx->iv[0] = static_cast<uint32_t>(hi >> 32);
    ctx->iv[1] = static_cast<uint32_t>(hi);
    ctx->iv[2] = static_cast<uint32_t>(lo >> 32);
    ctx->iv[3] = static_cast<uint32_t>(lo);
    smemclr(k, sizeof k);
}
