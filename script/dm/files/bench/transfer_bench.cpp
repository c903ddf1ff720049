// File transfer through DM 101 to 104 over the stream pair, plain and
// compressed, beside a host copy of the same file and zlib compressing the
// same bytes; a listing of 10,000 entries through DM 92.
#include "ce/testing/fresh_device.h"
#include "comm/wire/compression.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm/testing/dm_request.h"
#include "script/interpreter/pkcmd.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr DWORD kBlock = 64 * 1024;
constexpr size_t kFileBytes = 64u << 20;

class BenchHost : public PkCmd {
  public:
    explicit BenchHost(EntryPointTable* table) : PkCmd(table) {}
    void OnReset(DWORD, BOOL) override {}
};

EntryPointTable& Table() {
    static EntryPointTable t = [] {
        EntryPointTable e;
        InitEntryPoints(e);
        return e;
    }();
    return t;
}

// Half text, half noise: compression has work and a gain.
const std::string& Source() {
    static const std::string bytes = [] {
        std::mt19937 rng(7);
        std::string s(kFileBytes, '\0');
        for (size_t i = 0; i < s.size(); i++)
            s[i] = (i / 512) % 2 ? char(rng()) : char('a' + i % 23);
        return s;
    }();
    return bytes;
}

void BM_Upload64MiB(benchmark::State& state) {
    ce::testing::FreshDevice device;
    bool compressed = state.range(0) != 0;
    std::string wire = Source();
    if (compressed) {
        dm_testing::PutHost("peer.bin", Source());
        CompressFile(u"\\peer.bin", u"\\peer.tzb");
        wire = dm_testing::GetHost("peer.tzb");
    }
    BenchHost host(&Table());
    CPCLocalSession* s = host.Session();
    MB reply;
    for (auto _ : state) {
        s->Transact(101, dm_testing::Request().S(u"\\up.bin").U(0).U(kBlock).U(compressed), &reply);
        for (size_t at = 0;; at += kBlock) {
            std::string block = wire.substr(at, kBlock);
            s->Transact(103, dm_testing::Request().Raw(block), &reply);
            if (block.size() < kBlock || (!compressed && at + kBlock >= wire.size())) break;
        }
        s->Transact(3, MB(), &reply);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_Upload64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Download64MiB(benchmark::State& state) {
    ce::testing::FreshDevice device;
    bool compressed = state.range(0) != 0;
    dm_testing::PutHost("down.bin", Source());
    BenchHost host(&Table());
    CPCLocalSession* s = host.Session();
    MB reply;
    for (auto _ : state) {
        s->Transact(102, dm_testing::Request().S(u"\\down.bin").U(kBlock).U(compressed), &reply);
        for (DWORD offset = 0;; offset += kBlock) {
            s->Transact(104, dm_testing::Request().U(offset).U(kBlock), &reply);
            if (DWORD(reply.Length()) < kBlock) break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_Download64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HostCopy64MiB(benchmark::State& state) {
    ce::testing::FreshDevice device;
    dm_testing::PutHost("src.bin", Source());
    for (auto _ : state)
        std::filesystem::copy_file(dm_testing::HostPath("src.bin"), dm_testing::HostPath("dst.bin"),
                                   std::filesystem::copy_options::overwrite_existing);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_HostCopy64MiB)->Unit(benchmark::kMillisecond);

void BM_Zlib64MiB(benchmark::State& state) {
    const std::string& bytes = Source();
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kTzbChunk) {
            MB out;
            size_t n = std::min(bytes.size() - at, size_t(kTzbChunk));
            CompressBuffer(out, bytes.data() + at, int(n), 6, 0);
            benchmark::DoNotOptimize(out.Length());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_Zlib64MiB)->Unit(benchmark::kMillisecond);

void BM_List10000(benchmark::State& state) {
    ce::testing::FreshDevice device;
    std::filesystem::create_directories(dm_testing::HostPath("many"));
    for (int i = 0; i < 10000; i++)
        dm_testing::PutHost("many/f" + std::to_string(i) + ".txt", "");
    BenchHost host(&Table());
    MB reply;
    for (auto _ : state)
        host.Session()->Transact(92, dm_testing::Request().S(u"\\many\\*.*").B(0), &reply);
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_List10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
