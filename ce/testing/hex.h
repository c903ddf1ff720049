// Hex text to bytes and back: the tests' vectors and the test peers that
// answer in hex.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ce::testing {

// Pairs of hex digits of either case; anything else (blanks between groups)
// is skipped.
inline std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Lower-case digits, two per byte.
inline std::string ToHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const std::vector<unsigned char>& b) {
    return ToHex(b.data(), b.size());
}

} // namespace ce::testing
