// 16 MiB from "openssl s_server -WWW" on loopback: read through the secure
// channel over the TLS stand-in (64 KiB at a time, keeping pace or lagging
// behind the sender), and read by "openssl s_client" in the same run. Both include connect and
// handshake (TLS 1.2, the same cipher).
#include "comm/transport/secure_channel.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "platform/app_key.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kBytes = 16 << 20;

class Server {
  public:
    Server() {
        std::filesystem::path dir = pki_.Dir();
        {
            std::ofstream out(dir / "blob16", std::ios::binary);
            std::string chunk(1 << 20, '\0');
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>(i * 131 + (i >> 7));
            for (int i = 0; i < 16; ++i)
                out << chunk;
        }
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
        ::usleep(500000);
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

void BM_SecureChannelReads16MiB(benchmark::State& state) {
    Server& server = TheServer();
    ce::testing::FreshDevice device;
    std::filesystem::copy_file(server.Pki().Path("root.der"), device.Fs() / "root.der");
    RegWriteAppString(u"TLS", u"1");
    RegWriteAppString(u"RootCA", u"\\root.der");
    std::u16string address = u"127.0.0.1:";
    for (char c : std::to_string(server.Port()))
        address.push_back(static_cast<char16_t>(c));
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
    Server& server = TheServer();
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
