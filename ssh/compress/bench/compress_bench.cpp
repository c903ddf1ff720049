// Compressing and decompressing a sequence of 16 KiB packets, text,
// binary and random bytes, as one stream flushed at every packet end, beside zlib at levels 1
// and 6 (with Z_SYNC_FLUSH per packet) on the same bytes. The counter
// "packed" is the stream's size in bytes.
#include "ssh/compress/deflate.h"
#include "ssh/compress/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPacket = 16384;
constexpr int kPackets = 64;

using Packets = std::vector<std::string>;

const Packets& Input(int kind) {
    static Packets text, binary, random;
    Packets& p = kind == 0 ? text : kind == 1 ? binary : random;
    if (!p.empty()) return p;
    uint32_t r = 12345;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    const char* words[] = {"the ",   "session ", "channel ", "window ", "data ",   "request ",
                           "reply ", "server ",  "client ",  "key ",    "packet ", "\n"};
    for (int i = 0; i < kPackets; ++i) {
        std::string s;
        if (kind == 0) {
            while (s.size() < kPacket)
                s += words[next() % 12];
        } else if (kind == 2) {
            while (s.size() < kPacket)
                s += static_cast<char>(next() >> 4);
        } else {
            // Little-endian words of mostly small values, some random runs.
            while (s.size() < kPacket) {
                uint32_t v = next() % 8 ? next() % 4096 : next();
                for (int b = 0; b < 4; ++b)
                    s += static_cast<char>(v >> (8 * b));
            }
        }
        s.resize(kPacket);
        p.push_back(s);
    }
    return p;
}

Packets OursCompressed(const Packets& in) {
    Packets out;
    void* c = sshcomp_compress_new();
    for (std::string p : in) {
        unsigned char* o;
        int n;
        sshcomp_compress(c, reinterpret_cast<unsigned char*>(p.data()), static_cast<int>(p.size()),
                         &o, &n);
        out.emplace_back(reinterpret_cast<char*>(o), static_cast<size_t>(n));
        std::free(o);
    }
    sshcomp_compress_free(c);
    return out;
}

Packets ZlibCompressed(const Packets& in, int level) {
    Packets out;
    z_stream s{};
    deflateInit(&s, level);
    std::vector<unsigned char> buf(kPacket * 2);
    for (std::string p : in) {
        s.next_in = reinterpret_cast<unsigned char*>(p.data());
        s.avail_in = static_cast<unsigned>(p.size());
        s.next_out = buf.data();
        s.avail_out = static_cast<unsigned>(buf.size());
        deflate(&s, Z_SYNC_FLUSH);
        out.emplace_back(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
    }
    deflateEnd(&s);
    return out;
}

size_t Size(const Packets& p) {
    size_t n = 0;
    for (const std::string& s : p)
        n += s.size();
    return n;
}

void Report(benchmark::State& state, const Packets& packed) {
    state.SetBytesProcessed(state.iterations() * kPacket * kPackets);
    state.counters["packed"] = static_cast<double>(Size(packed));
}

// range(0): 0 text, 1 binary, 2 random bytes.
void Compress_Ours(benchmark::State& state) {
    const Packets& in = Input(static_cast<int>(state.range(0)));
    Packets packed;
    for (auto _ : state)
        benchmark::DoNotOptimize(packed = OursCompressed(in));
    Report(state, packed);
}

// range(1): the zlib level.
void Compress_Zlib(benchmark::State& state) {
    const Packets& in = Input(static_cast<int>(state.range(0)));
    Packets packed;
    for (auto _ : state)
        benchmark::DoNotOptimize(packed = ZlibCompressed(in, static_cast<int>(state.range(1))));
    Report(state, packed);
}

// range(1): the stream decoded, 0 ours, else the zlib level that made it.
Packets Stream(benchmark::State& state) {
    const Packets& in = Input(static_cast<int>(state.range(0)));
    int level = static_cast<int>(state.range(1));
    return level ? ZlibCompressed(in, level) : OursCompressed(in);
}

void Decompress_Ours(benchmark::State& state) {
    Packets packed = Stream(state);
    for (auto _ : state) {
        void* z = sshcomp_decompress_new();
        for (std::string& p : packed) {
            unsigned char* o;
            int n;
            sshcomp_decompress(z, reinterpret_cast<unsigned char*>(p.data()),
                               static_cast<int>(p.size()), &o, &n);
            benchmark::DoNotOptimize(o);
            std::free(o);
        }
        sshcomp_decompress_free(z);
    }
    Report(state, packed);
}

void Decompress_Zlib(benchmark::State& state) {
    Packets packed = Stream(state);
    std::vector<unsigned char> buf(kPacket * 2);
    for (auto _ : state) {
        z_stream s{};
        inflateInit(&s);
        for (std::string& p : packed) {
            s.next_in = reinterpret_cast<unsigned char*>(p.data());
            s.avail_in = static_cast<unsigned>(p.size());
            s.next_out = buf.data();
            s.avail_out = static_cast<unsigned>(buf.size());
            inflate(&s, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(buf.data());
        }
        inflateEnd(&s);
    }
    Report(state, packed);
}

BENCHMARK(Compress_Ours)
    ->ArgNames({"input"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Compress_Zlib)
    ->ArgNames({"input", "level"})
    ->ArgsProduct({{0, 1, 2}, {1, 6}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Ours)
    ->ArgNames({"input", "zlib_level"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 6}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress_Zlib)
    ->ArgNames({"input", "zlib_level"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 6}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
