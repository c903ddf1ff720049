// A remote-control session fed arbitrary bytes: first to the handshake, then
// (after an initialisation the first byte may ask for) to the command loop,
// over a transport in memory. The session is granted every right but the
// resets and starting programs, so every other handler is reachable.
// Nothing the session writes is kept.
// The process keeps a handle to the message list's named lock, which the
// session takes for each message it adds (KeepNamedLockRecord), and its own
// handles to the session's event and message list: the device makes a named
// object's record when its first handle opens and drops it when its last
// closes, which cost more than most sessions. Each input finds the list as a
// first writer leaves it, empty; the session resets the event as it ends.
#include "ce/testing/clock_scale.h"
#include "platform/shell/shared_msg_list.h"
#include "platform/testing/fuzz_device.h"
#include "script/dm/pd.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm_client/dm_payload.h"

#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr HRESULT kClosed = 0x800704CA;

class MemoryTransport : public ITransportStream {
  public:
    MemoryTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override {
        size_t n = size < size_ - at_ ? size : size_ - at_;
        if (count) *count = ULONG(n);
        if (n == 0) return kClosed;
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG size, ULONG* count) override {
        if (count) *count = size;
        return S_OK;
    }
    HRESULT SetOption(DWORD, DWORD) override { return S_OK; }
    HRESULT GetOption(DWORD, DWORD*) override { return E_NOTIMPL; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The envelope of a plain initialisation that makes the session ready.
std::string ReadyInit() {
    MB body;
    PushU32(body, 0);
    PushU32(body, 0);
    const BYTE rest[8] = {1, 0, 0, 0, 10, 10, 0, 0};
    body.Append(rest, sizeof rest);
    PushDMString(body, u"User=fuzz;ACM=4294967295");
    std::string e;
    DWORD total = DWORD(4 + 3 + body.Length());
    for (int shift = 24; shift >= 0; shift -= 8)
        e.push_back(char(total >> shift));
    e.push_back(char(0xD6));
    e.push_back(char(1));
    e.push_back(char(0)); // flags
    e.append(reinterpret_cast<const char*>(body.Data()), size_t(body.Length()));
    return e;
}

// The list as the session's notifier opens it, kept open for the process.
SharedMsgHeader* KeptList() {
    static CSharedMsgList* list = [] {
        auto* kept = new CSharedMsgList; // open to the end
        kept->Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", kSharedMsgDropOldest | kSharedMsgNotifyEach,
                     nullptr, 0);
        CreateEvent(nullptr, TRUE, FALSE, u"FW.EVENT.RC"); // never closed
        return kept;
    }();
    return list->m_pHeader;
}

// The header a first Create writes, with the notifier's flags.
void EmptyList(SharedMsgHeader* h) {
    if (!h) return;
    std::memset(h->slots, 0, sizeof h->slots);
    h->nWriteIndex = 0;
    h->nReadIndex = 0;
    h->dwFlags = kSharedMsgDropOldest | kSharedMsgNotifyEach;
    h->dwWindow = 0;
    h->nMessage = 0;
    h->nSequence = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    // A timed message box or a program's wait counts down on the device's
    // clock, which runs fast here.
    static const bool fast = (ce::testing::SetClockScale("100000"), true);
    (void)fast;
    static const bool listLockKept =
        (platform_testing::KeepNamedLockRecord(kSharedMsgLockName), true);
    (void)listLockKept;
    if (size < 1) return 0;
    EmptyList(KeptList());
    std::string input;
    if (data[0] & 1) input = ReadyInit();
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);
    MemoryTransport transport(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    RCStartRecord record;
    record.grantedAccess = ~DWORD(0x1 | 0x2 | 0x80);
    RemoteControlEntry(kRCStartRecord, &record, nullptr, nullptr, &transport);
    // Each input is a device of its own: a transfer it left open ends here,
    // not at exit.
    g_PD.Cleanup();
    // A job thread the session ended frees its thread_local objects as it
    // leaves, after its end was signalled: the input ends once it has, so
    // that libFuzzer's count of the input's allocations holds them freed.
    ce::WaitForEndedThreadsToLeave(std::chrono::seconds(10));
    return 0;
}
