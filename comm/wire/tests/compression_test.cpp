#include "comm/wire/compression.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Sample(int n) {
    std::string s;
    for (int i = 0; s.size() < size_t(n); ++i)
        s += "line " + std::to_string(i % 97) + ";";
    s.resize(size_t(n));
    return s;
}

TEST(Compression, ZlibAndGzipRoundTrip) {
    for (DWORD flags : {0u, DWORD(COMPRESS_GZIP)}) {
        std::string text = Sample(5000);
        MB packed;
        ASSERT_TRUE(CompressBuffer(packed, text.data(), int(text.size()), 1, flags));
        EXPECT_LT(packed.Length(), int(text.size()));
        if (flags) {
            EXPECT_EQ(packed.Data()[0], 0x1F);
            EXPECT_EQ(packed.Data()[1], 0x8B);
        } else {
            EXPECT_EQ(packed.Data()[0], 0x78);
        }
        MB plain;
        ASSERT_TRUE(UncompressBuffer(plain, packed.Data(), packed.Length(), 5000, flags));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.Data()), size_t(plain.Length())), text);
        // Announced too small: zlib reports a full buffer.
        EXPECT_FALSE(UncompressBuffer(plain, packed.Data(), packed.Length(), 4999, flags));
        // Cut or damaged streams fail.
        EXPECT_FALSE(UncompressBuffer(plain, packed.Data(), packed.Length() / 2, 5000, flags));
    }
}

TEST(Compression, EmptyInputGivesAShortStream) {
    MB packed;
    ASSERT_TRUE(CompressBuffer(packed, "", 0, 6, 0));
    EXPECT_GT(packed.Length(), 0);
    MB plain;
    ASSERT_TRUE(UncompressBuffer(plain, packed.Data(), packed.Length(), 0, 0));
    EXPECT_EQ(plain.Length(), 0);
}

TEST(Compression, GzipUncompressResults) {
    std::string text = Sample(300);
    MB packed;
    ASSERT_TRUE(CompressBuffer(packed, text.data(), int(text.size()), 6, COMPRESS_GZIP));
    BYTE out[400];
    unsigned long size = sizeof out;
    EXPECT_EQ(GzipUncompress(out, &size, packed.Data(), packed.Length()), 0);
    EXPECT_EQ(size, 300u);
    size = sizeof out;
    // Input that ends early is a data error, not a buffer error.
    EXPECT_EQ(GzipUncompress(out, &size, packed.Data(), 20), -3);
    BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    size = sizeof out;
    EXPECT_NE(GzipUncompress(out, &size, junk, sizeof junk), 0);
}

} // namespace
