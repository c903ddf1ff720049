// One DM request of arbitrary code and payload served by the script server on
// the stream pair, then a no-operation that must get its own reply: the
// payload readers, the handlers and the loop's own codes on hostile input.
// The server runs the asynchronous codes on the worker, as for a remote
// session, so each of their requests is a job of its own thread.
// The first byte is the code; 0, 23 and 24 (end of session, resets) become 3.
// An input ends when the job it started has ended (or waits): the job's own
// frees, after its reply, would otherwise fall into the next input, and
// libFuzzer takes an input with more allocations than frees for a leak and
// scans the whole heap.
#include "ce/ce.h"
#include "ce/testing/thread_state.h"
#include "platform/testing/fuzz_device.h"
#include "script/interpreter/pkcmd.h"
#include "script/dm/dm_async.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm/testing/async_mode.h"
#include "script/dm_client/dm_codes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <utility>

namespace {

// The asynchronous codes' operations, each run through Traced, which notes
// the job's thread.
constexpr size_t kMostJobs = 16;
std::array<DMJobOperation, kMostJobs> g_operations{};
std::atomic<pid_t> g_jobThread{0};

template <size_t I> void Traced(DMJob& job) {
    g_jobThread = ce::testing::CurrentThreadId();
    g_operations[I](job);
}

template <size_t... I> void TraceJobs(std::index_sequence<I...>) {
    constexpr DMJobOperation traced[] = {Traced<I>...};
    size_t n = 0;
    for (int code = 0; code < 256; code++) {
        DMJobOperation op = DMJobFor(code);
        if (!op) continue;
        if (n == kMostJobs) std::abort();
        g_operations[n] = op;
        SetDMJob(code, traced[n++]);
    }
}

// Until the job thread an input started has ended or sleeps in a wait (a
// job that waits for its cancel ends in a later input, as it would on the
// device). The bound only ends a hang.
void AwaitJob() {
    pid_t tid = g_jobThread.exchange(0);
    if (!tid) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        char state = ce::testing::ThreadState(tid);
        if (state == 0 || state == 'S' || std::chrono::steady_clock::now() > until) return;
        sched_yield();
    }
}

class FuzzHost : public PkCmd {
  public:
    explicit FuzzHost(EntryPointTable* table) : PkCmd(table) {}
    void OnReset(DWORD, BOOL) override {}
};

FuzzHost& Host() {
    static EntryPointTable table = [] {
        EntryPointTable t;
        InitEntryPoints(t);
        return t;
    }();
    // Never destroyed: the server thread serves until the process ends.
    static FuzzHost* host = [] {
        // DM 129's boxes are answered at once, whatever count-down they ask.
        for (const char* caption : {"Confirmation", "Warning", "Question", "Error", "Information"})
            ce::ProfileSet("MessageBox", caption, "IDOK");
        TraceJobs(std::make_index_sequence<kMostJobs>());
        auto* h = new FuzzHost(&table);
        if (!dm_testing::UseWorker(h->Session())) std::abort();
        return h;
    }();
    return *host;
}

// Whether the server answers code (the script server's rules).
bool Answered(int code) {
    const DMCommand* c = FindDMCommand(code);
    if (!c) return false;
    if (DMAnswersUnsupported(code)) return true;
    return c->served && c->answer != DMReply::None;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    if (size < 1) return 0;
    int code = data[0];
    if (code == 0 || code == 23 || code == 24) code = 3;
    CPCLocalSession* s = Host().Session();
    MB payload;
    payload.Append(data + 1, int(size - 1));
    if (Answered(code)) {
        MB reply;
        if (s->Transact(code, payload, &reply) != 0) std::abort();
    } else if (s->SendCommand(code, payload.Data(), payload.Length()) != 0) {
        std::abort();
    }
    MB reply;
    if (s->Transact(3, MB(), &reply) != 0 || s->m_dwStatus != 0 || reply.Length() != 0)
        std::abort();
    AwaitJob();
    return 0;
}
