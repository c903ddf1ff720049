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

BOOL CNamedLock::Lock(LPCWSTR name, DWORD timeoutMs) {
    Release();
    ScopedHandle mutex(CreateMutex(nullptr, FALSE, name));
    if (!mutex) return FALSE;
    DWORD result = WaitForSingleObject(mutex.Get(), timeoutMs);
    if (result == WAIT_OBJECT_0) {
        m_hMutex = mutex.Release();
        return TRUE;
    }
    if (result != WAIT_TIMEOUT) {
        LogError(u"Lock: Error %d locking '%s'", GetLastError(), name ? name : u"noname");
        // An abandoned mutex came to us owned: let it go before closing.
        if (result == WAIT_ABANDONED) ReleaseMutex(mutex.Get());
    }
    return FALSE;
}

BOOL CNamedLock::LockFile(LPCWSTR pathOrName, DWORD timeoutMs) {
    CString name = NamedLockNameForFile(pathOrName);
    return Lock(name, timeoutMs);
}

void CNamedLock::Release() {
    if (!m_hMutex) return;
    ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
}
