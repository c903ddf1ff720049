// Byte strings for the crypto tests' vectors.
#pragma once

#include "ce/testing/hex.h"

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;
using ce::testing::FromHex;
using ce::testing::ToHex;

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Repeat(unsigned char b, size_t n) {
    return Bytes(n, b);
}
