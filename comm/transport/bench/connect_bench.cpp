// One TLS connect with the chain check: the secure channel over the TLS
// stand-in (its log lines, store lookups and root certificate included)
// against a bare libssl client that loads the same root and checks the same
// chain, both to "openssl s_server" on loopback.
#include "comm/transport/secure_channel.h"

#include "comm/transport/bench/tls_bench_server.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

TlsBenchServer& TheConnectServer() {
    static TlsBenchServer server(7919);
    return server;
}
// Connects and closes a channel each iteration: a fresh one each time, or
// one channel again and again, as the DS connection keeps its channel (and
// with it the credentials and the root) across connects.
void SecureChannelConnects(benchmark::State& state, bool keptChannel) {
    TlsBenchServer& server = TheConnectServer();
    ce::testing::FreshDevice device;
    std::u16string address = server.TrustedBy(device);
    std::unique_ptr<SC> kept = keptChannel ? std::make_unique<SC>() : nullptr;
    double start = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        std::unique_ptr<SC> fresh = keptChannel ? nullptr : std::make_unique<SC>();
        SC& sc = keptChannel ? *kept : *fresh;
        if (sc.Connect(address.c_str(), 5494, 10) != S_OK) {
            state.SkipWithError("connect");
            break;
        }
        sc.Close();
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(CpuMs(RUSAGE_SELF) - start, benchmark::Counter::kAvgIterations);
}
void BM_SecureChannelConnect(benchmark::State& state) {
    SecureChannelConnects(state, false);
}
BENCHMARK(BM_SecureChannelConnect)->Unit(benchmark::kMillisecond);
void BM_SecureChannelConnectKeptChannel(benchmark::State& state) {
    SecureChannelConnects(state, true);
}
BENCHMARK(BM_SecureChannelConnectKeptChannel)->Unit(benchmark::kMillisecond);

// A client context that checks the server's chain against the root.
SSL_CTX* CheckingContext(X509* root) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

X509* ReadRoot(const TlsBenchServer& server) {
    std::ifstream in(server.Pki().Path("root.der"), std::ios::binary);
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, long(der.size()));
}

// One connect and handshake whose chain check passed.
bool ConnectChecked(SSL_CTX* ctx, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(ctx);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
              SSL_get_verify_result(ssl) == X509_V_OK;
    SSL_free(ssl);
    ::close(fd);
    return ok;
}

void BM_LibsslConnect(benchmark::State& state) {
    TlsBenchServer& server = TheConnectServer();
    double start = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        X509* ca = ReadRoot(server);
        SSL_CTX* ctx = CheckingContext(ca);
        bool ok = ConnectChecked(ctx, server.Port());
        SSL_CTX_free(ctx);
        X509_free(ca);
        if (!ok) {
            state.SkipWithError("connect");
            break;
        }
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(CpuMs(RUSAGE_SELF) - start, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LibsslConnect)->Unit(benchmark::kMillisecond);

// The same client with its context and root made once, as a client that
// connects again and again keeps them.
void BM_LibsslConnectKeptContext(benchmark::State& state) {
    TlsBenchServer& server = TheConnectServer();
    X509* ca = ReadRoot(server);
    SSL_CTX* ctx = CheckingContext(ca);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    double start = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        if (!ConnectChecked(ctx, server.Port())) {
            state.SkipWithError("connect");
            break;
        }
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(CpuMs(RUSAGE_SELF) - start, benchmark::Counter::kAvgIterations);
    SSL_CTX_free(ctx);
    X509_free(ca);
}
BENCHMARK(BM_LibsslConnectKeptContext)->Unit(benchmark::kMillisecond);

} // namespace
