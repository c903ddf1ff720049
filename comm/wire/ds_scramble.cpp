#include "comm/wire/ds_scramble.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ds_scramble {

namespace {

// The key stream's byte at i depends on i % 7 and on the low byte of i only,
// so it repeats every 7 * 256 bytes.
constexpr int kPeriod = 7 * 256;

constexpr std::array<BYTE, kPeriod> MakeStream() {
    std::array<BYTE, kPeriod> s{};
    for (int i = 0; i < kPeriod; ++i)
        s[size_t(i)] = BYTE(DWORD(kTable[i % 7]) * DWORD(i));
    return s;
}

constexpr std::array<BYTE, kPeriod> kStream = MakeStream();

} // namespace

void Apply(BYTE* bytes, int n, BYTE key) {
    const std::uint64_t wideKey = 0x0101010101010101ull * key;
    for (int at = 0; at < n; at += kPeriod) {
        BYTE* p = bytes + at;
        int m = n - at < kPeriod ? n - at : kPeriod;
        int j = 0;
        for (; j + 8 <= m; j += 8) {
            std::uint64_t word, stream;
            std::memcpy(&word, p + j, 8);
            std::memcpy(&stream, kStream.data() + j, 8);
            word ^= stream ^ wideKey;
            std::memcpy(p + j, &word, 8);
        }
        for (; j < m; ++j)
            p[j] ^= BYTE(key ^ kStream[size_t(j)]);
    }
}

} // namespace ds_scramble
