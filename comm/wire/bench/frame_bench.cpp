// Frame write and read of a 64 KiB body, with and without compression,
// against plain zlib compress2/uncompress on the same bytes.
#include "comm/wire/ds_messages.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr int kBody = 64 * 1024;

const std::string& Body() {
    static const std::string s = [] {
        std::string t;
        unsigned x = 7;
        while (t.size() < size_t(kBody)) {
            x = x * 1103515245u + 12345u;
            t += "item" + std::to_string((x >> 16) % 5000) + "=value;";
        }
        t.resize(kBody - 8); // count and blob length make it 64 KiB
        return t;
    }();
    return s;
}

void Fill(BinaryDataMsg& m, int level) {
    m.m_nKind = 1;
    m.m_data.Append(Body().data(), int(Body().size()));
    m.m_nCompressLevel = level;
}

void FrameWrite(benchmark::State& state) {
    BinaryDataMsg m;
    Fill(m, int(state.range(0)));
    MB out;
    for (auto _ : state) {
        m.m_hdr.dwFlags = 0;
        m.SerializeWith(out, 0x12345678);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

void FrameRead(benchmark::State& state) {
    BinaryDataMsg m;
    Fill(m, int(state.range(0)));
    MB frame;
    m.SerializeWith(frame, 0x12345678);
    BinaryDataMsg r;
    for (auto _ : state) {
        if (!r.Deserialize(frame)) state.SkipWithError("frame not read");
        benchmark::DoNotOptimize(r.m_data.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

void ZlibCompress(benchmark::State& state) {
    std::vector<Bytef> out(compressBound(kBody));
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(out.data(), &n, (const Bytef*)Body().data(), Body().size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

void ZlibUncompress(benchmark::State& state) {
    std::vector<Bytef> packed(compressBound(kBody)), out(kBody);
    uLongf n = packed.size();
    compress2(packed.data(), &n, (const Bytef*)Body().data(), Body().size(), 1);
    for (auto _ : state) {
        uLongf m = out.size();
        uncompress(out.data(), &m, packed.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

} // namespace

BENCHMARK(FrameWrite)->Arg(0)->Arg(1)->ArgName("level");
BENCHMARK(FrameRead)->Arg(0)->Arg(1)->ArgName("level");
BENCHMARK(ZlibCompress);
BENCHMARK(ZlibUncompress);
BENCHMARK_MAIN();
