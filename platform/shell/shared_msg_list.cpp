#include "platform/shell/shared_msg_list.h"

#include "platform/named_lock.h"

#include <cstring>

namespace {

DWORD NextSlot(DWORD slot) {
    return slot + 1 >= static_cast<DWORD>(kSharedMsgSlots) ? 0 : slot + 1;
}

// Another process may have left anything in the indices; never step outside
// the slots.
DWORD Bounded(DWORD slot) {
    return slot % kSharedMsgSlots;
}

} // namespace

CSharedMsgList::~CSharedMsgList() {
    if (m_bOwnsNotification && m_pHeader) {
        m_pHeader->dwFlags &= ~kSharedMsgPostMessage;
        m_pHeader->dwWindow = 0;
        m_pHeader->nMessage = 0;
    }
    Close();
}

BOOL CSharedMsgList::Create(LPCWSTR mappingName, LPCWSTR eventName, DWORD flags, HWND window,
                            UINT message) {
    Close();
    SetLastError(ERROR_SUCCESS);
    m_hMapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   kSharedMsgMappingBytes, mappingName);
    if (!m_hMapping) return FALSE;
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    m_pHeader = static_cast<SharedMsgHeader*>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (m_pHeader) m_hEvent = CreateEvent(nullptr, FALSE, FALSE, eventName);
    if (!m_pHeader || !m_hEvent) {
        Close();
        return FALSE;
    }
    DWORD windowWord = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window));
    SharedMsgHeader* h = m_pHeader;
    if (!existed) {
        h->nWriteIndex = 0;
        h->nReadIndex = 0;
        h->dwFlags = flags;
        if (flags & kSharedMsgPostMessage) {
            h->dwWindow = windowWord;
            h->nMessage = message;
        }
        h->nSequence = 0;
        h->dwReserved = 0;
        h->nSlots = kSharedMsgSlots;
        h->nVersionA = 1;
        h->nVersionB = 1;
        __atomic_store_n(&h->dwMagic, kSharedMsgMagic, __ATOMIC_RELEASE); // last
    } else {
        if (__atomic_load_n(&h->dwMagic, __ATOMIC_ACQUIRE) != kSharedMsgMagic) {
            Close();
            return FALSE;
        }
        h->dwFlags |= flags & (kSharedMsgSetEvent | kSharedMsgNotifyEach);
        if (flags & kSharedMsgPostMessage) {
            h->dwFlags |= kSharedMsgPostMessage;
            h->dwWindow = windowWord;
            h->nMessage = message;
        }
    }
    if (flags & kSharedMsgPostMessage) m_bOwnsNotification = 1;
    return TRUE;
}

void CSharedMsgList::Close() {
    if (m_pHeader) UnmapViewOfFile(m_pHeader);
    if (m_hMapping) CloseHandle(m_hMapping);
    if (m_hEvent) CloseHandle(m_hEvent);
    m_pHeader = nullptr;
    m_hMapping = nullptr;
    m_hEvent = nullptr;
}

int CSharedMsgList::AddMessage(LPCWSTR text) {
    SharedMsg message = {};
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    CString line;
    line.Format(u"%02d:%02d:%02d: ", now.wHour, now.wMinute, now.wSecond);
    line += text ? text : u"";
    line = line.Left(kSharedMsgChars - 1);
    std::memcpy(message.szText, static_cast<LPCWSTR>(line), line.GetLength() * sizeof(WCHAR));
    if (!m_pHeader) return 1;
    // A writer that cannot get the lock in time writes anyway.
    CNamedLock lock;
    lock.Lock(kSharedMsgLockName, 10000);
    message.nSequence = ++m_pHeader->nSequence;
    int result = Put(message);
    lock.Release();
    return result;
}

int CSharedMsgList::Put(const SharedMsg& message) {
    SharedMsgHeader* h = m_pHeader;
    if (!h) return 1;
    for (;;) {
        DWORD w = Bounded(h->nWriteIndex);
        bool notify = (h->dwFlags & kSharedMsgNotifyEach) || w == h->nReadIndex;
        DWORD next = NextSlot(w);
        if (next == h->nReadIndex) {
            if (!(h->dwFlags & kSharedMsgDropOldest)) return 2;
            for (int i = 0; i < 5 && h->nReadIndex != w; ++i)
                h->nReadIndex = NextSlot(Bounded(h->nReadIndex));
            continue;
        }
        std::memcpy(&h->slots[next], &message, sizeof message);
        __atomic_store_n(&h->nWriteIndex, next, __ATOMIC_RELEASE); // after the message
        if (notify) {
            if (h->dwFlags & kSharedMsgSetEvent) SetEvent(m_hEvent);
            if (h->dwFlags & kSharedMsgPostMessage)
                PostMessage(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(h->dwWindow)),
                            h->nMessage, 0, 0);
        }
        return 0;
    }
}
