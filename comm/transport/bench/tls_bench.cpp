// 16 MiB from "openssl s_server -WWW" on loopback: read through the secure
// channel over the TLS stand-in (64 KiB at a time, keeping pace or lagging
// behind the sender), and read by "openssl s_client" in the same run. Both include connect and
// handshake (TLS 1.2, the same cipher).
#include "comm/transport/secure_channel.h"

#include "comm/transport/bench/tls_bench_server.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kBytes = 16 << 20;

// Ends with the program, and the peer with it. The file it serves is written
// once; s_server reads it at each request.
TlsBenchServer& TheServer() {
    static TlsBenchServer server(0);
    static bool written = [] {
        std::ofstream out(server.Pki().Dir() / "blob16", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + (i >> 7));
        for (int i = 0; i < 16; ++i)
            out << chunk;
        return true;
    }();
    (void)written;
    return server;
}

void BM_SecureChannelReads16MiB(benchmark::State& state) {
    TlsBenchServer& server = TheServer();
    ce::testing::FreshDevice device;
    std::u16string address = server.TrustedBy(device);
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        SC sc;
        if (sc.Connect(address.c_str(), 5494, 10) != S_OK) {
            state.SkipWithError("connect");
            break;
        }
        const char request[] = "GET /blob16 HTTP/1.0\r\n\r\n";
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
        if (total < kBytes) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_SecureChannelReads16MiB)
    ->ArgName("lagging")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpensslClientReads16MiB(benchmark::State& state) {
    TlsBenchServer& server = TheServer();
    std::string cmd = "printf 'GET /blob16 HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet "
                      "-tls1_2 -connect 127.0.0.1:" +
                      std::to_string(server.Port()) + " 2>/dev/null | wc -c";
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        long long total = 0;
        if (!p || std::fscanf(p, "%lld", &total) != 1) total = 0;
        if (p) ::pclose(p);
        if (total < kBytes) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_OpensslClientReads16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
