// Frame write and read at compression level 1 against bare zlib
// compress2/uncompress on the same bytes: 64 KiB and 1 MiB bodies of
// snapshot-like text and of incompressible bytes, on a warm heap and on a
// fresh one (the freed memory handed back to the system before every frame,
// as when other work ran between two frames or in a new process).
#include "comm/wire/ds_messages.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

namespace {

enum Kind { kText = 0, kRandom = 1 };
enum Heap { kWarm = 0, kFresh = 1 };

// The frame body is the blob plus its count and length (8 bytes).
const std::string& Body(int size, int kind) {
    static std::map<std::pair<int, int>, std::string> bodies;
    std::string& t = bodies[{size, kind}];
    if (!t.empty()) return t;
    unsigned x = 7;
    while (t.size() < size_t(size)) {
        x = x * 1103515245u + 12345u;
        if (kind == kText)
            t += "item" + std::to_string((x >> 16) % 5000) + "=value;";
        else
            t += char(x >> 24);
    }
    t.resize(size_t(size) - 8);
    return t;
}

void Fill(BinaryDataMsg& m, const std::string& body) {
    m.m_nKind = 1;
    m.m_data.Append(body.data(), int(body.size()));
    m.m_nCompressLevel = 1;
}

// Before each timed frame of a fresh-heap run, freed memory goes back to the
// system, so pages the next frame allocates are faulted in again.
void Freshen(benchmark::State& state, int heap) {
    if (heap != kFresh) return;
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void FrameWrite(benchmark::State& state) {
    int size = int(state.range(0)), kind = int(state.range(1)), heap = int(state.range(2));
    BinaryDataMsg m;
    Fill(m, Body(size, kind));
    MB out;
    for (auto _ : state) {
        Freshen(state, heap);
        m.m_hdr.dwFlags = 0;
        m.SerializeWith(out, 0x12345678);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void FrameRead(benchmark::State& state) {
    int size = int(state.range(0)), kind = int(state.range(1)), heap = int(state.range(2));
    BinaryDataMsg m;
    Fill(m, Body(size, kind));
    MB frame;
    m.SerializeWith(frame, 0x12345678);
    BinaryDataMsg r;
    for (auto _ : state) {
        Freshen(state, heap);
        if (!r.Deserialize(frame)) state.SkipWithError("frame not read");
        benchmark::DoNotOptimize(r.m_data.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void ZlibCompress(benchmark::State& state) {
    int size = int(state.range(0)), kind = int(state.range(1)), heap = int(state.range(2));
    const std::string& body = Body(size, kind);
    std::vector<Bytef> out(compressBound(uLong(size)));
    for (auto _ : state) {
        Freshen(state, heap);
        uLongf n = out.size();
        compress2(out.data(), &n, (const Bytef*)body.data(), body.size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void ZlibUncompress(benchmark::State& state) {
    int size = int(state.range(0)), kind = int(state.range(1)), heap = int(state.range(2));
    const std::string& body = Body(size, kind);
    std::vector<Bytef> packed(compressBound(uLong(size)));
    std::vector<Bytef> out(static_cast<size_t>(size));
    uLongf n = packed.size();
    compress2(packed.data(), &n, (const Bytef*)body.data(), body.size(), 1);
    for (auto _ : state) {
        Freshen(state, heap);
        uLongf m = out.size();
        uncompress(out.data(), &m, packed.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size", "random", "fresh"});
    for (int heap : {kWarm, kFresh})
        for (int kind : {kText, kRandom})
            for (int size : {64 << 10, 1 << 20})
                b->Args({size, kind, heap});
}

} // namespace

BENCHMARK(FrameWrite)->Apply(Cases);
BENCHMARK(ZlibCompress)->Apply(Cases);
BENCHMARK(FrameRead)->Apply(Cases);
BENCHMARK(ZlibUncompress)->Apply(Cases);
BENCHMARK_MAIN();
