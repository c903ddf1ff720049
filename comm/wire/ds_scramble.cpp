#include "comm/wire/ds_scramble.h"

namespace ds_scramble {

void Apply(BYTE* bytes, int n, BYTE key) {
    for (int i = 0; i < n; ++i)
        bytes[i] ^= BYTE(key ^ BYTE(DWORD(kTable[i % 7]) * DWORD(i)));
}

} // namespace ds_scramble
