// 64 MiB from "openssl s_server -WWW" on loopback: read through the secure
// channel over the TLS stand-in (64 KiB at a time, keeping pace or lagging
// behind the sender), and read by "openssl s_client" into /dev/null in the
// same run. Both include connect and handshake (TLS 1.2, the same cipher).
// The counter cpu_ms is the client's CPU time (user and system) per run.
#include "comm/transport/secure_channel.h"

#include "ce/testing/fresh_device.h"
#include "comm/transport/bench/listener.h"
#include "ce/testing/test_pki.h"
#include "platform/app_key.h"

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

double CpuMs(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

class Server {
  public:
    Server() {
        std::filesystem::path dir = pki_.Dir();
        {
            std::ofstream out(dir / "blob", std::ios::binary);
            std::string chunk(1 << 20, '\0');
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>(i * 131 + (i >> 7));
            for (int i = 0; i < kChunks; ++i)
                out << chunk;
        }
        std::ofstream(dir / "request", std::ios::binary) << "GET /blob HTTP/1.0\r\n\r\n";
        port_ = 20000 + static_cast<int>(::getpid() % 20000);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert",
                     "server.pem", "-key", "server.key", "-tls1_2", "-WWW", "-quiet",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        WaitForListener(port_);
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int Port() const { return port_; }
    const ce::testing::TestPki& Pki() const { return pki_; }

  private:
    ce::testing::TestPki pki_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Ends with the program, and the peer with it.
Server& TheServer() {
    static Server server;
    return server;
}

void BM_SecureChannelReads64MiB(benchmark::State& state) {
    Server& server = TheServer();
    ce::testing::FreshDevice device;
    std::filesystem::copy_file(server.Pki().Path("root.der"), device.Fs() / "root.der");
    RegWriteAppString(u"TLS", u"1");
    RegWriteAppString(u"RootCA", u"\\root.der");
    std::u16string address = u"127.0.0.1:";
    for (char c : std::to_string(server.Port()))
        address.push_back(static_cast<char16_t>(c));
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
bool RunClient(const Server& server, const char* out) {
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
    Server& server = TheServer();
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
