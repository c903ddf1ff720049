#include "script/stream/thread.h"

#include "platform/log.h"

bool Thread::Join(DWORD timeoutMs, bool kill) {
    if (!m_hThread) return true;
    if (GetCurrentThreadId() != m_dwId) {
        if (WaitForSingleObject(m_hThread, timeoutMs) != WAIT_OBJECT_0) {
            if (timeoutMs != 0) LogError(u"Thread: Timed out joining thread 0x%08x", m_dwId);
            if (kill) {
                BOOL killed = TerminateThread(m_hThread, DWORD(-1));
                LogError(u"Thread: Kill thread 0x%08x: %d - %d", m_dwId, killed, GetLastError());
            }
            return false;
        }
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_dwId = 0;
    return true;
}

bool Thread::Start(LPTHREAD_START_ROUTINE entry, LPVOID argument) {
    if (!Join(0, false)) return false;
    m_hThread = CreateThread(nullptr, 0, entry, argument, 0, &m_dwId);
    return m_hThread != nullptr;
}

void Thread::Close() {
    if (m_hThread) CloseHandle(m_hThread);
    m_hThread = nullptr;
}
