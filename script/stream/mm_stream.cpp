#include "script/stream/mm_stream.h"

#include "comm/wire/message_buffer.h"

#include <climits>
#include <cstring>

namespace {

// Index 0: buffer A (written by end 0, read by end 1); index 1: buffer B.
// Zero-filled critical sections work before their initialisation, so the
// locks serve from the first static initialiser on.
struct SharedPair {
    MB buffer[2];
    CRITICAL_SECTION lock[2] = {};
    HANDLE dataEvent[2] = {}; // of the reading end: dataEvent[e] wakes end e
    HANDLE stopEvent[2] = {};
    LONG instances = 0;
    CRITICAL_SECTION lifeLock = {};
    SharedPair() {
        InitializeCriticalSection(&lock[0]);
        InitializeCriticalSection(&lock[1]);
        InitializeCriticalSection(&lifeLock);
    }
    ~SharedPair() {
        buffer[0].Free();
        buffer[1].Free();
        DeleteCriticalSection(&lock[0]);
        DeleteCriticalSection(&lock[1]);
        DeleteCriticalSection(&lifeLock);
    }
};

SharedPair& Pair() {
    static SharedPair pair;
    return pair;
}

// The buffer that end reads: end 1 reads A, end 0 reads B.
int ReadIndex(BYTE end) {
    return end ? 0 : 1;
}

} // namespace

void (*CMMStream::s_pfnRecorder)(BYTE end, const BYTE* data, ULONG size) = nullptr;

CMMStream::CMMStream(BYTE end) : m_bEnd(end ? 1 : 0) {
    SharedPair& p = Pair();
    EnterCriticalSection(&p.lifeLock);
    if (++p.instances == 1) {
        for (int e = 0; e < 2; e++) {
            p.dataEvent[e] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            p.stopEvent[e] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        }
    }
    LeaveCriticalSection(&p.lifeLock);
}

CMMStream::~CMMStream() {
    SharedPair& p = Pair();
    EnterCriticalSection(&p.lifeLock);
    if (--p.instances == 0) {
        for (int e = 0; e < 2; e++) {
            CloseHandle(p.dataEvent[e]);
            CloseHandle(p.stopEvent[e]);
            p.dataEvent[e] = p.stopEvent[e] = nullptr;
            EnterCriticalSection(&p.lock[e]);
            p.buffer[e].Free();
            LeaveCriticalSection(&p.lock[e]);
        }
    }
    LeaveCriticalSection(&p.lifeLock);
}

HRESULT CMMStream::Read(void* buffer, ULONG size, ULONG* count) {
    if (count) *count = 0;
    if (size == 0) return S_OK;
    if (!buffer || size > ULONG(INT_MAX)) return E_FAIL;
    SharedPair& p = Pair();
    int i = ReadIndex(m_bEnd);
    MB& mb = p.buffer[i];
    HANDLE events[2] = {p.dataEvent[m_bEnd], p.stopEvent[m_bEnd]};
    for (;;) {
        EnterCriticalSection(&p.lock[i]);
        if (mb.Unread() >= int(size)) break;
        LeaveCriticalSection(&p.lock[i]);
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return E_FAIL;
    }
    if (!mb.PopData(int(size), buffer, int(size))) {
        LeaveCriticalSection(&p.lock[i]);
        return E_FAIL;
    }
    if (mb.ReadPos() > 0) {
        int rest = mb.Unread();
        if (rest) std::memmove(mb.Data(), mb.ReadPtr(), size_t(rest));
        mb.SetLength(rest);
        mb.SetReadPos(0);
    }
    if (count) *count = size;
    LeaveCriticalSection(&p.lock[i]);
    return S_OK;
}

HRESULT CMMStream::Write(const void* buffer, ULONG size, ULONG* count) {
    if (!buffer || size > ULONG(INT_MAX)) return E_FAIL;
    SharedPair& p = Pair();
    int i = m_bEnd; // end 0 writes A (index 0), end 1 writes B (index 1)
    EnterCriticalSection(&p.lock[i]);
    if (!p.buffer[i].Append(buffer, int(size))) {
        LeaveCriticalSection(&p.lock[i]);
        return E_FAIL;
    }
    if (s_pfnRecorder) s_pfnRecorder(m_bEnd, static_cast<const BYTE*>(buffer), size);
    SetEvent(p.dataEvent[m_bEnd ? 0 : 1]);
    if (count) *count = size;
    LeaveCriticalSection(&p.lock[i]);
    return S_OK;
}

int CMMStream::Signal() {
    SetEvent(Pair().stopEvent[m_bEnd]);
    return 1;
}

LONG CMMStream::InstanceCount() {
    return Pair().instances;
}

int CMMStream::Buffered(BYTE end) {
    SharedPair& p = Pair();
    int i = ReadIndex(end);
    EnterCriticalSection(&p.lock[i]);
    int n = p.buffer[i].Unread();
    LeaveCriticalSection(&p.lock[i]);
    return n;
}
