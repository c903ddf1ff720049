// The decoding tables against every 15-bit pattern: for complete and
// incomplete codes, short and long (past the first level), each pattern
// decodes to the code it starts with, waits when its bits are too few, and
// is refused when no code starts with it.
#include "ssh/compress/inflate_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kBits = 15;

struct Expect {
    int symbol = -2, length = 0;
};

// What each pattern (least significant bit read first) starts with,
// from the canonical codes worked out one by one.
std::vector<Expect> Expected(const std::vector<unsigned char>& lengths) {
    std::vector<Expect> out(1u << kBits);
    unsigned code = 0;
    for (int len = 1; len <= kBits; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != len) continue;
            unsigned rev = 0;
            for (int i = 0; i < len; ++i)
                rev |= ((code >> i) & 1u) << (len - 1 - i);
            for (unsigned p = rev; p < out.size(); p += 1u << len)
                out[p] = Expect{static_cast<int>(s), len};
            ++code;
        }
        code <<= 1;
    }
    return out;
}

std::vector<unsigned char> Lengths(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<unsigned char> l;
    for (auto [count, len] : runs)
        l.insert(l.end(), static_cast<size_t>(count), static_cast<unsigned char>(len));
    return l;
}

// One code of each length from 1 to 14, then `last` codes of 15 bits.
std::vector<unsigned char> OneOfEachLengthThen15(int last) {
    std::vector<unsigned char> l;
    for (unsigned char len = 1; len <= 14; ++len)
        l.push_back(len);
    l.insert(l.end(), static_cast<size_t>(last), 15);
    return l;
}

TEST(InflateTable, EveryPatternDecodesToTheCodeItStartsWith) {
    struct Row {
        const char* what;
        std::vector<unsigned char> lengths;
    } rows[] = {
        {"fixed literal/length", Lengths({{144, 8}, {112, 9}, {24, 7}, {8, 8}})},
        {"fixed distance", Lengths({{30, 5}})},
        // 1, 2, ..., 14, 15, 15: one code of each length, two of 15 bits.
        {"complete, one of each length", OneOfEachLengthThen15(2)},
        // Many codes sharing first-level indexes, of mixed lengths 11 to 15.
        {"long codes in groups",
         Lengths({{2, 2}, {2, 3}, {60, 9}, {32, 11}, {32, 12}, {64, 13}, {64, 14}, {32, 15}})},
        {"incomplete, a gap among the long codes", Lengths({{1, 1}, {1, 2}, {1, 12}, {3, 15}})},
        {"incomplete, one code", Lengths({{1, 1}})},
        {"incomplete, codes of 10 and 11 bits only", Lengths({{3, 10}, {5, 11}})},
        {"with unused symbols", Lengths({{3, 0}, {2, 1}, {4, 0}})},
        {"no codes", Lengths({{19, 0}})},
    };
    for (const Row& r : rows) {
        inflate_table* t = inflate_make_table(r.lengths.data(), static_cast<int>(r.lengths.size()));
        ASSERT_NE(t, nullptr) << r.what;
        std::vector<Expect> want = Expected(r.lengths);
        int wrong = 0;
        for (unsigned p = 0; p < want.size() && wrong < 5; ++p) {
            // Bits past the pattern must not matter.
            uint64_t bits = p | (uint64_t{0x2B5} << kBits);
            int used = -1;
            int got = inflate_lookup(t, bits, 32, &used);
            if (got != want[p].symbol || (got >= 0 && used != want[p].length)) {
                ADD_FAILURE() << r.what << ": pattern " << p << " gave " << got << "/" << used
                              << ", want " << want[p].symbol << "/" << want[p].length;
                ++wrong;
            }
            // One bit short of the code, the lookup waits.
            if (want[p].symbol >= 0 && inflate_lookup(t, bits, want[p].length - 1, &used) != -1) {
                ADD_FAILURE() << r.what << ": pattern " << p << " did not wait";
                ++wrong;
            }
        }
        inflate_free_table(t);
    }
}

TEST(InflateTable, OverSubscribedLengthsAreRefused) {
    std::vector<unsigned char> rows[] = {
        Lengths({{3, 1}}),
        Lengths({{1, 1}, {1, 2}, {3, 3}}),
        OneOfEachLengthThen15(3),
    };
    for (const auto& l : rows)
        EXPECT_EQ(inflate_make_table(l.data(), static_cast<int>(l.size())), nullptr);
}

} // namespace
