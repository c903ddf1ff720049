// The SHA-1 block function through the processor's SHA instructions, where
// it has them: four rounds an instruction, the message schedule computed
// alongside.
#include "ssh/crypto/sha1_hw.h"

#include <cpuid.h>
#include <immintrin.h>

// Asked of the processor itself: not every compiler's __builtin_cpu_supports
// knows the SHA extensions.
bool sha1_hw_available() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1)) return false;
        if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
        return (ebx & bit_SHA) != 0;
    }();
    return has;
}

__attribute__((target("sha,sse4.1"))) void sha1_hw_transform(uint32_t h[5],
                                                             const unsigned char* block) {
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0), e1;
    const __m128i abcd_start = abcd, e_start = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
        m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                                order);
        // Group j runs rounds 4j to 4j+3 with the words in m[j % 4]; the words
        // of group j+3 are begun (msg1), continued (xor) and finished (msg2) in
        // the three groups before it.
#pragma GCC unroll 20
    for (int j = 0; j < 20; ++j) {
        __m128i& e = j % 2 ? e1 : e0;
        if (j == 0) {
            e0 = _mm_add_epi32(e0, m[0]);
        } else {
            e = _mm_sha1nexte_epu32(e, m[j % 4]);
        }
        (j % 2 ? e0 : e1) = abcd;
        if (j >= 3 && j <= 18) m[(j + 1) % 4] = _mm_sha1msg2_epu32(m[(j + 1) % 4], m[j % 4]);
        switch (j / 5) {
        case 0:
            abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
            break;
        case 1:
            abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
            break;
        case 2:
            abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
            break;
        default:
            abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
            break;
        }
        if (j >= 1 && j <= 16) m[(j + 3) % 4] = _mm_sha1msg1_epu32(m[(j + 3) % 4], m[j % 4]);
        if (j >= 2 && j <= 17) m[(j + 2) % 4] = _mm_xor_si128(m[(j + 2) % 4], m[j % 4]);
    }
    e0 = _mm_sha1nexte_epu32(e0, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
