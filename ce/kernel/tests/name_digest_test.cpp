#include "ce/kernel/name_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : ce::detail::NameDigest(bytes)) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

// The SHA-256 digests of FIPS 180-4: the block boundaries where the length
// moves to a second final block (55, 56 bytes), whole blocks and more.
TEST(NameDigestTest, IsSha256AcrossBlockBoundaries) {
    struct Case {
        size_t size;
        const char* digest;
    } cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {3, "ce562c676ea7aba9812f54db146b0096011bf3e423edfb0a6f8fb2b02674a801"},
        {55, "0e1fd909ef91754af38bceea27478ef6ca3427023f13bf590b34b205e5e1c0fb"},
        {56, "d914564b0890ba0507547d978021457d00970416582fcfae4746bd6f15e1dbbe"},
        {63, "cf0c1d27f3afc26f75784d0eb19c153f67106833b6e4d38ed5a02cf3826f7fab"},
        {64, "a70bbf04e9d6b13f21dae6ee3119e2fefb8bbad9c34a142738f09089ae07bdef"},
        {65, "f368e8174761b102b4175797f967faffa0783bc72d5d32513b5c5dd895d0ea57"},
        {119, "5c413bb5eb7ba9c71811382fea17a008dcbc6ea2ad9401698d552e201d148bb8"},
        {120, "06e55c382ffed163d9d1c9daf4eaf73a17fb299140d535c48f87b1c4b65f61c1"},
        {1000, "67a8f5c74b034d617fec2807aa1d5591a50459cd923b577614ad725226c4b092"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        for (size_t i = 0; i < c.size; ++i)
            bytes += static_cast<char>((i * 7 + 1) % 251);
        EXPECT_EQ(Hex(bytes), c.digest) << c.size;
    }
    EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex("Global\\\xc3\x89v\xc3\xa9nement-\xe2\x9c\x93"),
              "1d5147ddffd91e41d84d4681100638d5363469cee2e31102986ce05fb2a4d420");
}

} // namespace
