// Locks: a mutex shared between processes by name, and the in-process
// critical section with its scope guard.
#pragma once

#include "ce/ce.h"

class CNamedLock {
  public:
    CNamedLock() = default;
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;
    ~CNamedLock() { Release(); }

    // TRUE when held. A time-out fails silently; other failures are logged.
    BOOL Lock(LPCWSTR name, DWORD timeoutMs);
    // "$" + the file name of path (after its last backslash), lower-cased,
    // with ":" and "\" as "-"; a plain name is used whole.
    BOOL LockFile(LPCWSTR pathOrName, DWORD timeoutMs);
    // Takes the lock through a handle to its mutex that the caller keeps
    // open (OpenNamedLockForFile), so that no take opens and closes it; the
    // lock and its exclusion are the same. name only tells of a failure.
    BOOL LockKept(HANDLE mutex, LPCWSTR name, DWORD timeoutMs);
    void Release();

    HANDLE m_hMutex = nullptr;

  private:
    // Take the mutex, telling of a failure other than a time-out; TRUE when
    // held.
    static BOOL Take(HANDLE mutex, LPCWSTR name, DWORD timeoutMs);
    bool m_bKept = false;
};

// The mutex name LockFile uses, at most MAX_PATH - 1 characters.
CString NamedLockNameForFile(LPCWSTR pathOrName);
// A handle to the mutex LockFile takes for pathOrName, for LockKept; null
// when it could not be opened. The caller closes it.
HANDLE OpenNamedLockForFile(LPCWSTR pathOrName);

// The mutex name LockFile uses, at most MAX_PATH - 1 characters.
CString NamedLockNameForFile(LPCWSTR pathOrName);

class CCriticalSection {
  public:
    CCriticalSection() { InitializeCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    ~CCriticalSection() { DeleteCriticalSection(&m_cs); }

    void Enter() { EnterCriticalSection(&m_cs); }
    void Leave() { LeaveCriticalSection(&m_cs); }
    LPCRITICAL_SECTION Get() { return &m_cs; }

  private:
    CRITICAL_SECTION m_cs = {};
};

class CLockGuard {
  public:
    explicit CLockGuard(CCriticalSection* cs) : m_pcs(cs ? cs->Get() : nullptr) {
        if (m_pcs) EnterCriticalSection(m_pcs);
    }
    explicit CLockGuard(LPCRITICAL_SECTION cs) : m_pcs(cs) {
        if (m_pcs) EnterCriticalSection(m_pcs);
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;
    ~CLockGuard() {
        if (m_pcs) LeaveCriticalSection(m_pcs);
    }

  private:
    LPCRITICAL_SECTION m_pcs;
};
