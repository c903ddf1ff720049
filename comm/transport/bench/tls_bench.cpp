// 64 MiB from "openssl s_server -WWW" on loopback: read through the secure
// channel over the TLS stand-in (64 KiB at a time, keeping pace or lagging
// behind the sender), and read by "openssl s_client" into /dev/null in the
// same run. Both include connect and handshake (TLS 1.2, the same cipher).
// The counter cpu_ms is the client's CPU time (user and system) per run.
#include "comm/transport/secure_channel.h"

#include "comm/transport/bench/tls_bench_server.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kBytes = 64 << 20;
constexpr int kChunks = kBytes >> 20;

// Ends with the program, and the peer with it. The file it serves and the
// request are written once; s_server reads the file at each request.
TlsBenchServer& TheServer() {
    static TlsBenchServer server(0);
    static bool written = [] {
        std::filesystem::path dir = server.Pki().Dir();
        std::ofstream out(dir / "blob", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + (i >> 7));
        for (int i = 0; i < kChunks; ++i)
            out << chunk;
        std::ofstream(dir / "request", std::ios::binary) << "GET /blob HTTP/1.0\r\n\r\n";
        return true;
    }();
    (void)written;
    return server;
}

void BM_SecureChannelReads64MiB(benchmark::State& state) {
    TlsBenchServer& server = TheServer();
    ce::testing::FreshDevice device;
    std::u16string address = server.TrustedBy(device);
    std::vector<char> buf(1 << 16);
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuMs(RUSAGE_SELF);
        SC sc;
        if (sc.Connect(address.c_str(), 5494, 10) != S_OK) {
            state.SkipWithError("connect");
            break;
        }
        const char request[] = "GET /blob HTTP/1.0\r\n\r\n";
        ULONG n = 0;
        sc.Write(request, sizeof request - 1, &n);
        long long total = 0;
        for (;;) {
            HRESULT hr = sc.Read(buf.data(), static_cast<ULONG>(buf.size()), &n);
            total += n;
            if (hr != S_OK) break;
            // A lagging reader lets the sender fill the socket's buffers.
            if (state.range(0)) ::usleep(500);
        }
        sc.Close();
        cpu += CpuMs(RUSAGE_SELF) - before;
        if (total < kBytes) state.SkipWithError("short transfer");
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_SecureChannelReads64MiB)
    ->ArgName("lagging")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Runs "openssl s_client" with the request as its input and its output to
// out; false when it did not end well.
bool RunClient(const TlsBenchServer& server, const char* out) {
    std::string connect = "127.0.0.1:" + std::to_string(server.Port());
    std::string request = (server.Pki().Dir() / "request").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, request.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openssl",  "s_client",      "-quiet", "-tls1_2",
                          "-connect", connect.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "openssl", &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

void BM_OpensslClientReads64MiB(benchmark::State& state) {
    TlsBenchServer& server = TheServer();
    // Once into a file, to see that the whole body comes; then into /dev/null.
    std::filesystem::path copy = server.Pki().Dir() / "received";
    if (!RunClient(server, copy.c_str()) ||
        std::filesystem::file_size(copy) < static_cast<uintmax_t>(kBytes)) {
        state.SkipWithError("short transfer");
        return;
    }
    std::filesystem::remove(copy);
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuMs(RUSAGE_CHILDREN);
        if (!RunClient(server, "/dev/null")) state.SkipWithError("client failed");
        cpu += CpuMs(RUSAGE_CHILDREN) - before;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_OpensslClientReads64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
