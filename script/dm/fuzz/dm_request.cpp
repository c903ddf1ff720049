// One DM request of arbitrary code and payload served by the script server on
// the stream pair, then a no-operation that must get its own reply: the
// payload readers, the handlers and the loop's own codes on hostile input.
// The server runs the asynchronous codes on the worker, as for a remote
// session, so each of their requests is a job of its own thread.
// The first byte is the code; 0, 23 and 24 (end of session, resets) become 3.
#include "ce/ce.h"
#include "platform/testing/fuzz_device.h"
#include "script/interpreter/pkcmd.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm/testing/async_mode.h"
#include "script/dm_client/dm_codes.h"

#include <cstdlib>

namespace {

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
    return 0;
}
