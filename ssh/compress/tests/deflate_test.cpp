// The compressor: its stream decoded by Python's zlib as one stream and
// packet by packet, its blocks and matches read back token by token, and the
// bound it reports when the next packet goes uncompressed.
#include "ce/testing/fresh_device.h"
#include "ssh/compress/deflate.h"
#include "ssh/compress/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Compress(void* d, const std::string& payload) {
    std::string copy = payload;
    unsigned char* out = nullptr;
    int len = -1;
    EXPECT_EQ(sshcomp_compress(d, reinterpret_cast<unsigned char*>(copy.data()),
                               static_cast<int>(copy.size()), &out, &len),
              1);
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    std::free(out);
    return s;
}

// The blocks of a stream that holds only fixed and stored blocks, as words:
// "L" a literal, "M258@1" a match of 258 at distance 1, "S65535" a stored
// block, "E" an end of block, "F" a fixed block's header. A word whose bits
// are not all there yet ends the reading.
struct Tokens {
    const std::string& in;
    size_t bit = 16; // after the zlib header
    std::vector<std::string> words;
    struct End {};

    unsigned Bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit >= in.size() * 8) throw End{};
            v |= static_cast<unsigned>((static_cast<unsigned char>(in[bit / 8]) >> (bit % 8)) & 1)
                 << i;
        }
        return v;
    }
    unsigned Code(int n) { // most significant bit first
        unsigned v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bits(1);
        return v;
    }
    int Symbol() {
        unsigned c = Code(7);
        if (c <= 0x17) return static_cast<int>(c) + 256;
        c = (c << 1) | Bits(1);
        if (c >= 0x30 && c <= 0xBF) return static_cast<int>(c) - 0x30;
        if (c >= 0xC0 && c <= 0xC7) return static_cast<int>(c) - 0xC0 + 280;
        c = (c << 1) | Bits(1);
        return static_cast<int>(c) - 0x190 + 144;
    }
    void Block() {
        static const int lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        Bits(1);
        unsigned type = Bits(2);
        if (type == 0) {
            bit = (bit + 7) / 8 * 8;
            unsigned n = Bits(16);
            Bits(16);
            if (bit + n * 8 > in.size() * 8) throw End{};
            words.push_back("S" + std::to_string(n));
            bit += n * 8;
            return;
        }
        ASSERT_EQ(type, 1u);
        words.push_back("F");
        for (;;) {
            int sym = Symbol();
            if (sym == 256) break;
            if (sym < 256) {
                words.push_back("L");
                continue;
            }
            int len = lbase[sym - 257] + static_cast<int>(Bits(lextra[sym - 257]));
            int dcode = static_cast<int>(Code(5));
            int dextra = dcode < 4 ? 0 : dcode / 2 - 1;
            int dist = dcode < 4 ? dcode + 1 : ((2 + (dcode & 1)) << dextra) + 1;
            dist += static_cast<int>(Bits(dextra));
            words.push_back("M" + std::to_string(len) + "@" + std::to_string(dist));
        }
        words.push_back("E");
    }
    std::vector<std::string> Read() {
        try {
            for (;;)
                Block();
        } catch (End&) {
        }
        return words;
    }
};

// The first words of the stream, as many as `want` has.
std::vector<std::string> Prefix(const std::string& stream, const std::vector<std::string>& want) {
    std::vector<std::string> words = Tokens{stream, 16, {}}.Read();
    if (words.size() > want.size()) words.resize(want.size());
    return words;
}

TEST(Deflate, FirstPacketStartsTheStreamAndEveryPacketEndsOnAnEmptyBlock) {
    void* d = sshcomp_compress_new();
    std::string first = Compress(d, "abc");
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.substr(0, 2), "\x78\x9c");
    // The data's block ends and the next one opens within the packet's bytes.
    std::vector<std::string> want = {"F", "L", "L", "L", "E", "F"};
    EXPECT_EQ(Prefix(first, want), want);
    std::string both = first + Compress(d, "");
    want = {"F", "L", "L", "L", "E", "F", "E", "F", "E", "F"};
    EXPECT_EQ(Prefix(both, want), want);
    sshcomp_compress_free(d);
}

TEST(Deflate, LongRunsGoInMatchesOfAtMost258NoneBelow3) {
    struct Row {
        int run; // identical bytes after the first
        std::vector<std::string> matches;
    } rows[] = {
        {999, {"M258@1", "M258@1", "M258@1", "M225@1"}},
        {258, {"M258@1"}},
        {259, {"M256@1", "M3@1"}},
        {260, {"M257@1", "M3@1"}},
        {261, {"M258@1", "M3@1"}},
        {3, {"M3@1"}},
    };
    for (const Row& r : rows) {
        void* d = sshcomp_compress_new();
        std::vector<std::string> want = {"F", "L"};
        want.insert(want.end(), r.matches.begin(), r.matches.end());
        want.insert(want.end(), {"E", "F"});
        EXPECT_EQ(Prefix(Compress(d, std::string(static_cast<size_t>(r.run) + 1, 'x')), want), want)
            << r.run;
        sshcomp_compress_free(d);
    }
}

TEST(Deflate, MatchesReachIntoEarlierPacketsAndChooseLazily) {
    // "ab" and "c" end their packets too short to hash; the bytes that come
    // next complete their hashes, so "abc" finds them 4 bytes back.
    void* d = sshcomp_compress_new();
    std::string all;
    for (const char* p : {"0123456789", "ab", "cQ", "abc"})
        all += Compress(d, p);
    sshcomp_compress_free(d);
    std::vector<std::string> want(11, "L");
    want[0] = "F";
    for (const char* w : {"E", "F", "E", "F", "L", "L", "E", "F", "E", "F", "L", "L", "E", "F", "E",
                          "F", "M3@4", "E", "F"})
        want.push_back(w);
    EXPECT_EQ(Prefix(all, want), want);

    // The second packet's words after the first packet's.
    struct Row {
        const char *first, *second;
        std::vector<std::string> first_words, second_words;
    } rows[] = {
        // "xab" (3, 9 back) waits; "abcdefg" one byte on is 2 or more longer,
        // so "x" goes out as a literal.
        {"xab-abcdefg-", "xabcdefg", std::vector<std::string>(12, "L"), {"L", "M7@9"}},
        // "abcz" one byte on is only 1 longer than "xab": "xab" goes out.
        {"xab-abcz-", "xabcz", std::vector<std::string>(9, "L"), {"M3@9", "L", "L"}},
        // Two candidates of equal length: the more recent one.
        {"abc1abc2", "abc", {"L", "L", "L", "L", "M3@4", "L"}, {"M3@4"}},
    };
    for (const Row& r : rows) {
        void* lazy = sshcomp_compress_new();
        std::string s = Compress(lazy, r.first);
        s += Compress(lazy, r.second);
        sshcomp_compress_free(lazy);
        want = {"F"};
        want.insert(want.end(), r.first_words.begin(), r.first_words.end());
        want.insert(want.end(), {"E", "F", "E", "F"});
        want.insert(want.end(), r.second_words.begin(), r.second_words.end());
        want.insert(want.end(), {"E", "F"});
        EXPECT_EQ(Prefix(s, want), want) << r.second;
    }
}

TEST(Deflate, DisabledPacketGoesInStoredBlocksAndReportsItsExactCost) {
    void* d = sshcomp_compress_new();
    EXPECT_EQ(sshcomp_compress_disable(d), 7);
    std::string all = Compress(d, "hello");
    EXPECT_EQ(all.size(), 7u + 5u);
    EXPECT_EQ(Prefix(all, {"", ""}), (std::vector<std::string>{"S5"}));
    // After packets of random lengths the open block's pending bits take
    // every value; the bound is exactly what the next stored packet adds.
    std::mt19937 rng(7);
    for (int n = 0; n < 40; ++n) {
        std::string p(static_cast<size_t>(rng() % 300), '\0');
        for (char& ch : p)
            ch = static_cast<char>(rng() % 4);
        all += Compress(d, p);
        int bound = sshcomp_compress_disable(d);
        std::string ignore(256, 'i');
        std::string out = Compress(d, ignore);
        all += out;
        EXPECT_EQ(static_cast<int>(out.size() - ignore.size()), bound) << n;
    }
    // 70000 bytes: 65535 and 4465, then the next packet is compressed again
    // and refers to the stored bytes.
    sshcomp_compress_disable(d);
    all += Compress(d, std::string(70000, 'b'));
    all += Compress(d, "bbbbbbbb");
    sshcomp_compress_free(d);
    std::vector<std::string> words = Tokens{all, 16, {}}.Read();
    auto at = std::find(words.begin(), words.end(), "S65535");
    ASSERT_NE(at, words.end());
    EXPECT_EQ(at[-1], "E");
    std::vector<std::string> want = {"S65535", "S4465", "F", "M8@1", "E", "F"};
    EXPECT_EQ(std::vector<std::string>(at, at + std::min<long>(6, words.end() - at)), want);
}

// Streams open at the same time, their packets interleaved, and streams
// opened one after another, short and long: each compresses as it does
// alone, in a context of its own, so no two contexts share their tables and
// none takes up what a freed one found.
TEST(Deflate, StreamsAtOnceAndInTurnCompressAsAlone) {
    std::mt19937 rng(11);
    auto stream = [&](size_t packets, size_t most) {
        std::vector<std::string> s;
        for (size_t i = 0; i < packets; ++i) {
            std::string p(static_cast<size_t>(rng() % most), '\0');
            for (char& ch : p)
                ch = "abcdefgh"[rng() % 8];
            s.push_back(p);
        }
        return s;
    };
    auto alone = [](const std::vector<std::string>& s) {
        void* d = sshcomp_compress_new();
        std::string all;
        for (const std::string& p : s)
            all += Compress(d, p);
        sshcomp_compress_free(d);
        return all;
    };
    // One packet of 1 and 2 bytes (held, never hashed), a few short ones,
    // and streams past the window.
    std::vector<std::vector<std::string>> streams = {
        {"a"}, {"ab"}, {"abcab"}, stream(3, 40), stream(20, 400), stream(30, 3000)};
    std::vector<std::string> want;
    for (const auto& s : streams)
        want.push_back(alone(s));
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(alone(streams[i]), want[i]) << i;
        for (size_t j = 0; j < streams.size(); ++j) {
            void* a = sshcomp_compress_new();
            void* b = sshcomp_compress_new();
            std::string got_a, got_b;
            for (size_t k = 0; k < std::max(streams[i].size(), streams[j].size()); ++k) {
                if (k < streams[i].size()) got_a += Compress(a, streams[i][k]);
                if (k < streams[j].size()) got_b += Compress(b, streams[j][k]);
            }
            sshcomp_compress_free(b);
            sshcomp_compress_free(a);
            EXPECT_EQ(got_a, want[i]) << i << " beside " << j;
            EXPECT_EQ(got_b, want[j]) << j << " beside " << i;
        }
    }
}

// Packets of each kind, some sent uncompressed, decoded by Python's zlib as
// one stream and packet by packet, and by our own decompressor.
TEST(Deflate, PythonZlibDecodesTheStreamWholeAndPacketByPacket) {
    std::mt19937 rng(42);
    auto random_bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        return s;
    };
    const char* words[] = {"channel ", "window ", "adjust ", "data ", "eof ", "close\n"};
    auto text = [&](size_t n) {
        std::string s;
        while (s.size() < n)
            s += words[rng() % 6];
        return s.substr(0, n);
    };
    std::string block = random_bytes(32768);
    std::vector<std::pair<std::string, bool>> packets; // payload, sent uncompressed
    for (int i = 0; i < 60; ++i) {
        size_t n = std::vector<size_t>{0, 1, 2, 3, 17, 300, 5000, 16384, 35000}[rng() % 9];
        std::string p;
        switch (i % 5) {
        case 0:
            p = random_bytes(n);
            break;
        case 1:
            p = text(n);
            break;
        case 2:
            p = std::string(n, static_cast<char>(rng()));
            break;
        case 3:
            p = i % 2 ? text(70000) : random_bytes(66000);
            break;
        case 4:
            p = i % 3 ? block : block + block;
            break; // distances of 32768
        }
        packets.push_back({p, i % 7 == 3});
    }
    ce::testing::FreshDevice dev;
    fs::path root = std::getenv("TAGSTAGE_DEVICE_ROOT");
    void* d = sshcomp_compress_new();
    void* z = sshcomp_decompress_new();
    sshcomp_decompress_set_limit(z, 1 << 20);
    {
        std::ofstream f(root / "packets.txt");
        for (auto& [p, plain] : packets) {
            if (plain) sshcomp_compress_disable(d);
            std::string c = Compress(d, p);
            unsigned char* out = nullptr;
            int len = 0;
            ASSERT_EQ(sshcomp_decompress(z, reinterpret_cast<unsigned char*>(c.data()),
                                         static_cast<int>(c.size()), &out, &len),
                      1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), p);
            std::free(out);
            auto hex = [](const std::string& s) {
                static const char h[] = "0123456789abcdef";
                std::string r = "-";
                for (unsigned char ch : s)
                    r += h[ch >> 4], r += h[ch & 15];
                return r;
            };
            f << hex(p) << " " << hex(c) << "\n";
        }
    }
    sshcomp_compress_free(d);
    sshcomp_decompress_free(z);
    std::ofstream(root / "check.py") << R"(
import sys, zlib
rows = [[bytes.fromhex(w[1:]) for w in line.split()] for line in open(sys.argv[1])]
d = zlib.decompressobj()
for i, (plain, packed) in enumerate(rows):
    got = d.decompress(packed)
    if got != plain:
        print("packet", i, "gave", len(got), "bytes of", len(plain)); sys.exit()
whole = zlib.decompressobj().decompress(b"".join(p for _, p in rows))
print("ok" if whole == b"".join(p for p, _ in rows) else "whole stream differs")
)";
    std::string cmd = TAGSTAGE_TEST_PYTHON " " + (root / "check.py").string() + " " +
                      (root / "packets.txt").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "ok\n");
}

} // namespace
