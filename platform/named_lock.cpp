#include "platform/named_lock.h"

#include "platform/log.h"
#include "platform/scoped_handle.h"

CString NamedLockNameForFile(LPCWSTR pathOrName) {
    CString text(pathOrName ? pathOrName : u"");
    CString name = text.Mid(text.ReverseFind(u'\\') + 1);
    name.MakeLower();
    name.Replace(u':', u'-');
    CString result = CString(u"$") + name;
    return result.Left(MAX_PATH - 1);
}

BOOL CNamedLock::Take(HANDLE mutex, LPCWSTR name, DWORD timeoutMs) {
    DWORD result = WaitForSingleObject(mutex, timeoutMs);
    if (result == WAIT_OBJECT_0) return TRUE;
    if (result != WAIT_TIMEOUT) {
        LogError(u"Lock: Error %d locking '%s'", GetLastError(), name ? name : u"noname");
        // An abandoned mutex came to us owned: let it go before closing.
        if (result == WAIT_ABANDONED) ReleaseMutex(mutex);
    }
    return FALSE;
}

BOOL CNamedLock::Lock(LPCWSTR name, DWORD timeoutMs) {
    Release();
    ScopedHandle mutex(CreateMutex(nullptr, FALSE, name));
    if (!mutex || !Take(mutex.Get(), name, timeoutMs)) return FALSE;
    m_hMutex = mutex.Release();
    return TRUE;
}

BOOL CNamedLock::LockKept(HANDLE mutex, LPCWSTR name, DWORD timeoutMs) {
    Release();
    if (!mutex || !Take(mutex, name, timeoutMs)) return FALSE;
    m_hMutex = mutex;
    m_bKept = true;
    return TRUE;
}

BOOL CNamedLock::LockFile(LPCWSTR pathOrName, DWORD timeoutMs) {
    CString name = NamedLockNameForFile(pathOrName);
    return Lock(name, timeoutMs);
}

HANDLE OpenNamedLockForFile(LPCWSTR pathOrName) {
    return CreateMutex(nullptr, FALSE, NamedLockNameForFile(pathOrName));
}

void CNamedLock::Release() {
    if (!m_hMutex) return;
    ReleaseMutex(m_hMutex);
    if (!m_bKept) CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    m_bKept = false;
}
