// The decompressor against streams that Python's zlib makes at every level
// (dynamic blocks included), flushed at each packet end as SSH sends them,
// fed packet by packet and in random splits; and the streams RFC 1951
// forbids.
#include "ce/testing/fresh_device.h"
#include "ssh/compress/inflate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kScript[] = R"(
import random, sys, zlib
words = [b"alpha", b"beta", b"gamma", b"delta", b"packet", b"stream"]
for level in range(10):
  rng = random.Random(level + 1)
  c = zlib.compressobj(level)
  for n in range(12):
      kind = n % 3
      size = rng.choice([0, 1, 100, 5000, 20000])
      if kind == 0:
          data = rng.randbytes(size)
      elif kind == 1:
          data = b" ".join(rng.choice(words) for _ in range(size // 6))
      else:
          data = b"x" * size
      out = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
      sys.stdout.write((data.hex() or "-") + " " + (out.hex() or "-") + "\n")
)";

std::string Unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

struct Packet {
    std::string plain, packed;
};

// The command that runs a Python script, written into the device root of a
// FreshDevice the caller holds.
std::string PythonScript(const char* name, const std::string& text) {
    fs::path script = fs::path(std::getenv("TAGSTAGE_DEVICE_ROOT")) / name;
    std::ofstream(script) << text;
    return TAGSTAGE_TEST_PYTHON " " + script.string();
}

std::string Output(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[65536];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        text.append(buf, n);
    ::pclose(p);
    return text;
}

std::vector<std::vector<Packet>> Streams(const std::string& cmd) {
    std::string text = Output(cmd);
    std::vector<std::vector<Packet>> out(1);
    std::stringstream lines(text);
    for (std::string a, b; lines >> a >> b;) {
        if (out.back().size() == 12) out.emplace_back();
        out.back().push_back({a == "-" ? "" : Unhex(a), b == "-" ? "" : Unhex(b)});
    }
    return out;
}

// The twelve packets of the stream made at that level (made once for all).
std::vector<Packet> Stream(int level) {
    static std::vector<std::vector<Packet>> levels;
    if (levels.empty()) {
        ce::testing::FreshDevice d;
        levels = Streams(PythonScript("make.py", kScript));
    }
    return levels[static_cast<size_t>(level)];
}

std::string Inflate(void* z, const std::string& in, bool* ok) {
    unsigned char* out = nullptr;
    int len = 0;
    std::string copy = in;
    *ok = sshcomp_decompress(z, reinterpret_cast<unsigned char*>(copy.data()),
                             static_cast<int>(copy.size()), &out, &len) == 1;
    std::string s(reinterpret_cast<char*>(out), out ? static_cast<size_t>(len) : 0);
    std::free(out);
    return s;
}

TEST(Inflate, ZlibStreamsAtEveryLevelPacketByPacket) {
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        std::vector<Packet> stream = Stream(level);
        ASSERT_EQ(stream.size(), 12u);
        void* z = sshcomp_decompress_new();
        for (const Packet& p : stream) {
            bool ok;
            EXPECT_EQ(Inflate(z, p.packed, &ok), p.plain);
            ASSERT_TRUE(ok);
        }
        sshcomp_decompress_free(z);
    }
}

TEST(Inflate, AnySplitOfTheStreamGivesTheSameBytes) {
    std::vector<Packet> stream = Stream(6);
    std::string all, plain;
    for (const Packet& p : stream)
        all += p.packed, plain += p.plain;
    for (int seed = 1; seed <= 20; ++seed) {
        void* z = sshcomp_decompress_new();
        std::string got;
        size_t at = 0;
        unsigned r = static_cast<unsigned>(seed);
        while (at < all.size()) {
            r = r * 1103515245u + 12345u;
            size_t n = std::min(all.size() - at, static_cast<size_t>(r >> 16) % 300);
            bool ok;
            got += Inflate(z, all.substr(at, n), &ok);
            ASSERT_TRUE(ok);
            at += n;
        }
        EXPECT_EQ(got, plain) << seed;
        sshcomp_decompress_free(z);
    }
}

// The kept buffer's bytes of each packet are those of a new buffer, its
// room serving packets of every size in turn; a context may go on with new
// buffers after it (the kept one is not leaked), and a refused stream gives
// no bytes through either call.
TEST(Inflate, KeptBufferGivesEachPacketsBytesAsANewBufferDoes) {
    std::vector<Packet> stream = Stream(6);
    void* kept = sshcomp_decompress_new();
    for (size_t i = 0; i < stream.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& in = stream[i].packed;
        bool ok;
        if (i == stream.size() - 1) {
            EXPECT_EQ(Inflate(kept, in, &ok), stream[i].plain);
            EXPECT_TRUE(ok);
            break;
        }
        const unsigned char* out = nullptr;
        int len = -1;
        ASSERT_EQ(sshcomp_decompress_kept(kept, reinterpret_cast<const unsigned char*>(in.data()),
                                          static_cast<int>(in.size()), &out, &len),
                  1);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(out), out ? static_cast<size_t>(len) : 0),
            stream[i].plain);
        EXPECT_EQ(len, static_cast<int>(stream[i].plain.size()));
    }
    sshcomp_decompress_free(kept);

    void* bad = sshcomp_decompress_new();
    const std::string refused("\x78\x9c\x07\x00", 4); // block type 3
    const unsigned char* out = reinterpret_cast<const unsigned char*>("x");
    int len = -1;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(sshcomp_decompress_kept(bad,
                                          reinterpret_cast<const unsigned char*>(refused.data()),
                                          static_cast<int>(refused.size()), &out, &len),
                  0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0);
    }
    sshcomp_decompress_free(bad);
}

TEST(Inflate, OutputOfOnePacketIsBounded) {
    // 35000 and 35001 zero bytes, each flushed as one packet, then 300 KiB.
    ce::testing::FreshDevice d;
    std::stringstream lines(
        Output(PythonScript("zeros.py", "import sys, zlib\n"
                                        "for n in (35000, 35001, 300 * 1024):\n"
                                        "    c = zlib.compressobj(9)\n"
                                        "    sys.stdout.write((c.compress(bytes(n)) + "
                                        "c.flush(zlib.Z_SYNC_FLUSH)).hex() + '\\n')\n")));
    std::string at35000, at35001, big;
    lines >> at35000 >> at35001 >> big;
    struct Row {
        const std::string* hex;
        int limit; // 0: the default
        bool ok;
    } rows[] = {
        {&at35000, 35000, true}, {&at35001, 35000, false}, {&at35001, 0, true}, {&big, 0, false}};
    for (const Row& r : rows) {
        void* z = sshcomp_decompress_new();
        if (r.limit) sshcomp_decompress_set_limit(z, r.limit);
        bool ok;
        std::string out = Inflate(z, Unhex(*r.hex), &ok);
        EXPECT_EQ(ok, r.ok) << r.hex->size() << " " << r.limit;
        sshcomp_decompress_free(z);
    }
}

TEST(Inflate, MatchesOverlappingTheirOwnOutputRepeatTheirPeriod) {
    // Short periods repeated: matches at distances below their length, at
    // lengths across several doublings of the distance, each a stream of its
    // own in one packet.
    ce::testing::FreshDevice d;
    std::vector<std::vector<Packet>> streams = Streams(PythonScript(
        "periods.py", "import sys, zlib\n"
                      "for d in range(1, 41):\n"
                      "  for n in (d + 3, 3 * d + 2, 258 + d, 1000, 5000):\n"
                      "    data = (bytes((i * 37 + d) % 256 for i in range(d)) * n)[:n]\n"
                      "    c = zlib.compressobj(9)\n"
                      "    out = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)\n"
                      "    sys.stdout.write(data.hex() + ' ' + out.hex() + '\\n')\n"));
    size_t cases = 0;
    for (const std::vector<Packet>& group : streams)
        for (const Packet& p : group) {
            void* z = sshcomp_decompress_new();
            bool ok;
            EXPECT_EQ(Inflate(z, p.packed, &ok), p.plain) << p.plain.size();
            EXPECT_TRUE(ok);
            sshcomp_decompress_free(z);
            ++cases;
        }
    EXPECT_EQ(cases, 200u);
}

// Deflate bits packed least significant first; Huffman codes go most
// significant bit first.
struct Bits {
    std::string bytes;
    int used = 0;
    Bits& Put(unsigned v, int n) {
        for (int i = 0; i < n; ++i) {
            if (used % 8 == 0) bytes += '\0';
            bytes.back() = static_cast<char>(bytes.back() | (((v >> i) & 1) << (used % 8)));
            ++used;
        }
        return *this;
    }
    Bits& Code(unsigned code, int n, int times = 1) {
        while (times--)
            for (int i = n - 1; i >= 0; --i)
                Put((code >> i) & 1, 1);
        return *this;
    }
    Bits& Zeros(int lengths) {
        while (lengths--)
            Put(0, 3);
        return *this;
    }
};

// A final dynamic block's header: HLIT 0, HDIST 0, HCLEN 14; the 18 code
// lengths of the code-length code follow (order 16, 17, 18, 0, 8, ... 1).
Bits Dynamic() {
    return Bits().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(14, 4);
}

TEST(Inflate, RefusesWhatTheFormatForbids) {
    const std::string hdr = "\x78\x9c";
    struct Row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"method 7", std::string("\x77\x9c", 2)},
        {"header not a multiple of 31", std::string("\x78\x9d", 2)},
        {"preset dictionary", std::string("\x78\xbb", 2)},
        // Stored block, LEN 1, NLEN not its complement.
        {"stored NLEN", hdr + std::string("\x00\x01\x00\x00\x00x", 6)},
        // Fixed block, literal/length symbol 286 (11000110, 8 bits).
        {"symbol 286", hdr + std::string("\x1a\x03", 2)},
        // Fixed block: length 3 (code 257 = 0000001) then distance code 30.
        {"distance code 30", hdr + std::string("\x02\xf2\x03", 3)},
        // Fixed block: length 3 at distance 1 with nothing before it.
        {"distance before the start", hdr + std::string("\x02\x02\x00", 3)},
        {"block type 3", hdr + std::string("\x07", 1)},
        {"symbol 287", hdr + Bits().Put(3, 3).Code(0xC7, 8).bytes},
        {"distance code 31", hdr + Bits().Put(3, 3).Code(1, 7).Code(31, 5).bytes},
        // Dynamic: 257 literal/length and 1 distance codes, 18 code-length
        // codes of which those of 1 and 18 are given.
        {"over-subscribed code-length code",
         hdr + Dynamic().Put(1, 3).Put(1, 3).Put(1, 3).Zeros(15).bytes},
        {"over-subscribed literal/length code",
         hdr + Dynamic().Put(0, 3).Put(0, 3).Put(1, 3).Zeros(14).Put(1, 3).Code(0, 1, 258).bytes},
        {"repeat of no previous length",
         hdr + Dynamic().Put(1, 3).Put(0, 3).Put(0, 3).Zeros(14).Put(1, 3).Code(1, 1).bytes},
    };
    for (const Row& r : rows) {
        void* z = sshcomp_decompress_new();
        bool ok;
        Inflate(z, r.bytes + std::string(8, '\0'), &ok);
        EXPECT_FALSE(ok) << r.what;
        sshcomp_decompress_free(z);
    }
}

} // namespace
