// SC's byte-stream face: reads from the decrypted bytes with a read time-out,
// writes through the serialised send.
#include "comm/transport/secure_channel.h"

#include "platform/log.h"

#include <algorithm>
#include <cstring>

HRESULT SC::Read(void* buffer, ULONG size, ULONG* count) {
    int n = static_cast<int>(std::min<ULONG>(size, 0x7FFFFFFF));
    int b = std::min(n, m_leftover.Unread());
    int timeout = m_nReadTimeout;
    bool retried = false;
    HRESULT status = S_OK;
    // A receive that failed after it brought bytes: those go out first, the
    // failure when they are used up.
    if (b < n && m_hrReadError != S_OK) status = m_hrReadError;
    while (b < n && status == S_OK) {
        if (m_socket == INVALID_SOCKET) {
            status = kHrNoSocket;
            break;
        }
        // Records kept from the handshake's last flight need no wait on the
        // socket, which may have nothing more.
        bool pending = HasPendingRecords();
        HRESULT hr = pending ? S_OK : WaitReadable(timeout);
        if (hr == S_OK) {
            m_leftover.DropRead(false);
            hr = pending ? DecryptPending(m_leftover, timeout) : ReceiveAvailable(m_leftover, 0);
            if (hr == SEC_E_INCOMPLETE_MESSAGE) hr = S_OK;
            if (hr < 0) {
                LogError(u"SC: Error %08X receiving data", hr);
                b = std::min(n, m_leftover.Unread());
                if (b == n)
                    m_hrReadError = hr;
                else
                    status = hr;
                break;
            }
            if (!pending) m_dwLastReadTick = GetTickCount();
            b = std::min(n, m_leftover.Unread());
        } else if (hr == kHrSocketTimeout && b == 0) {
            status = hr;
            break;
        } else if (hr == kHrSocketTimeout && !retried) {
            // Part of the data is here: a shorter wait for the rest.
            retried = true;
            timeout = std::clamp(timeout / 3, 5, 10);
        } else if (hr == kHrSocketTimeout) {
            LogError(u"SC: Timed out reading");
            status = hr;
            break;
        } else {
            status = hr;
            break;
        }
    }
    // What stays is passed by the read position; the buffer's front is
    // dropped only once it outweighs the rest.
    if (b > 0) std::memcpy(buffer, m_leftover.ReadPtr(), static_cast<size_t>(b));
    m_leftover.SetReadPos(m_leftover.ReadPos() + b);
    if (m_leftover.Unread() == 0) m_leftover.Empty();
    if (count) *count = static_cast<ULONG>(b);
    return status;
}

HRESULT SC::Write(const void* buffer, ULONG size, ULONG* count) {
    if (count) *count = 0;
    if (m_socket == INVALID_SOCKET) return kHrNoSocket;
    HRESULT hr = Send(buffer, static_cast<int>(size), 60);
    if (hr == S_OK) {
        if (count) *count = size;
        return S_OK;
    }
    LogError(u"SC: Error %08X writing data", hr);
    DWORD low = static_cast<DWORD>(hr) & 0xFFFF;
    if (hr == kHrSocketTimeout || low == 10038 || low == 10053 || low == 10054 || low == 10058)
        Close();
    return hr;
}

HRESULT SC::SetOption(DWORD option, DWORD value) {
    if (option == 0) m_nReadTimeout = static_cast<int>(value);
    return S_OK;
}

HRESULT SC::GetOption(DWORD option, DWORD* value) {
    if (option == 0 && value) *value = static_cast<DWORD>(m_nReadTimeout);
    return S_OK;
}
