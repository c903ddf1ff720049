// The search for one UTF-16 unit in a run of them that the INI reader, its
// key lines' split and the mirror's compare make for each line or name:
// eight units at a time where the processor compares them at once, then
// four, then one by one.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first unit at or after from that is unit, or end.
inline const char16_t* IniFindUnit(const char16_t* from, const char16_t* end, char16_t unit) {
#if defined(__SSE2__)
    const __m128i units = _mm_set1_epi16(static_cast<short>(unit));
    while (end - from >= 8) {
        __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(eight, units)));
        if (found) return from + __builtin_ctz(found) / 2;
        from += 8;
    }
#endif
    constexpr std::uint64_t kLanes = 0x0001000100010001ULL;
    constexpr std::uint64_t kHighs = 0x8000800080008000ULL;
    const std::uint64_t wanted = unit * kLanes;
    while (end - from >= 4) {
        std::uint64_t four = 0;
        std::memcpy(&four, from, sizeof(four));
        std::uint64_t x = four ^ wanted;
        // A lane of x is 0 where unit stands (the test may also flag a lane
        // after one; the search below starts before both).
        if ((x - kLanes) & ~x & kHighs) break;
        from += 4;
    }
    while (from < end && *from != unit)
        ++from;
    return from;
}

// Whether text holds unit.
inline bool IniHoldsUnit(const char16_t* text, size_t size, char16_t unit) {
    return IniFindUnit(text, text + size, unit) != text + size;
}
