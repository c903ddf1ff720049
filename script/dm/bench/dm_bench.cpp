// DM round trips through the stream pair and the script server's loop, beside
// a Unix socket pair carrying the same envelopes between two threads.
#include "ce/testing/fresh_device.h"
#include "comm/pc_connection.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/pd.h"
#include "script/interpreter/pkcmd.h"
#include "script/dm/remote_control_entry.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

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

// Answers with the request's payload.
BOOL Echo(CCommMsgBase& request) {
    PDRecord* r = g_PD.ThreadGetData();
    return r && PP::SendReply(r->session, request, 0) == 0;
}

void BM_PairNoOperation(benchmark::State& state) {
    ce::testing::FreshDevice device;
    BenchHost host(&Table());
    MB reply;
    for (auto _ : state)
        host.Session()->Transact(3, MB(), &reply);
}
BENCHMARK(BM_PairNoOperation);

void BM_PairEchoMiB(benchmark::State& state) {
    ce::testing::FreshDevice device;
    DMHandler old = SetDMHandler(183, Echo);
    {
        BenchHost host(&Table());
        MB payload;
        std::string bytes(1 << 20, 'p');
        payload.Append(bytes.data(), int(bytes.size()));
        MB reply;
        for (auto _ : state)
            host.Session()->Transact(183, payload, &reply);
        state.SetBytesProcessed(int64_t(state.iterations()) * 2 * (1 << 20));
    }
    SetDMHandler(183, old);
}
BENCHMARK(BM_PairEchoMiB);

// A socket of a Unix socket pair as a transport.
class SocketStream : public ITransportStream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override {
        ssize_t n = ::read(fd_, buffer, size);
        if (count) *count = n > 0 ? ULONG(n) : 0;
        return n > 0 ? S_OK : E_FAIL;
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* count) override {
        const char* p = static_cast<const char*>(buffer);
        ULONG done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, p + done, size - done);
            if (n <= 0) return E_FAIL;
            done += ULONG(n);
        }
        if (count) *count = done;
        return S_OK;
    }
    HRESULT SetOption(DWORD, DWORD) override { return S_OK; }
    HRESULT GetOption(DWORD, DWORD*) override { return S_OK; }
    int fd_;
};

// The same envelopes: a peer thread answers each request with its payload.
void SocketRoundTrips(benchmark::State& state, int payloadBytes) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    SocketStream client(fds[0]), server(fds[1]);
    std::thread peer([&] {
        PC pc;
        pc.m_pTransport = &server;
        for (;;) {
            PCCommand m;
            if (pc.WaitMessage(m) != 0 || m.m_nCommand == 0) return;
            m.m_dwFlags = 0x18;
            pc.SendMessage(m);
        }
    });
    PC pc;
    pc.m_nCompressLevel = 0;
    pc.m_pTransport = &client;
    std::string bytes(size_t(payloadBytes), 'p');
    for (auto _ : state) {
        pc.SendCommand(payloadBytes ? 183 : 3, bytes.data(), payloadBytes);
        PCCommand reply;
        pc.WaitMessage(reply);
    }
    if (payloadBytes) state.SetBytesProcessed(int64_t(state.iterations()) * 2 * payloadBytes);
    pc.SendCommand(0, nullptr, 0);
    peer.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

void BM_SocketNoOperation(benchmark::State& state) {
    SocketRoundTrips(state, 0);
}
BENCHMARK(BM_SocketNoOperation);

void BM_SocketEchoMiB(benchmark::State& state) {
    SocketRoundTrips(state, 1 << 20);
}
BENCHMARK(BM_SocketEchoMiB);

} // namespace

BENCHMARK_MAIN();
