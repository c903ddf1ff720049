// CMMStream: one end of the process's in-memory stream pair, which behaves
// like a connected socket pair between two threads. End 0 (the client)
// writes buffer A and reads buffer B; end 1 (the server) the other way round.
// The buffers, their locks and the four auto-reset events are process-wide:
// the first living end creates the events, the last closes them and empties
// both buffers. Only Read, Write and Signal do work.
#pragma once

#include "comm/transport/stream.h"

class CMMStream : public ITransportStream {
  public:
    explicit CMMStream(BYTE end);
    ~CMMStream() override;
    CMMStream(const CMMStream&) = delete;
    CMMStream& operator=(const CMMStream&) = delete;

    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Returns exactly size bytes, waiting for them; fails (E_FAIL) only when
    // this end is signalled or the wait fails. Size 0 succeeds at once.
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* count) override;
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT CopyTo(ITransportStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(void*, DWORD) override { return S_OK; }
    HRESULT Clone(ITransportStream**) override { return S_OK; }
    HRESULT SetOption(DWORD, DWORD) override { return S_OK; }
    HRESULT GetOption(DWORD, DWORD*) override { return S_OK; }
    // Sets this end's stop event: a Read waiting on this end fails.
    int Signal();

    BYTE End() const { return m_bEnd; }

    // Living ends of the process.
    static LONG InstanceCount();
    // Unread bytes waiting for end (0 or 1).
    static int Buffered(BYTE end);

    // Test hook: sees every write (the writing end and its bytes) under the
    // buffer's lock, so each direction is seen in order.
    static void (*s_pfnRecorder)(BYTE end, const BYTE* data, ULONG size);

  private:
    BYTE m_bEnd;
};
