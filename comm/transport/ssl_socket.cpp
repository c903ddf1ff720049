// CSslSocket: life cycle, connect, close, hand-over and record encryption.
#include "comm/transport/ssl_socket.h"

#include "platform/log.h"

#include <algorithm>
#include <cstring>

CSslSocket::CSslSocket() {
    InitializeCriticalSection(&m_csLock);
    SspiAddRef();
}

CSslSocket::~CSslSocket() {
    CSslSocket::Close();
    DeleteCriticalSection(&m_csLock);
    SspiContextRelease(&m_context);
}

void CSslSocket::Close() {
    delete[] m_pszTargetName;
    m_pszTargetName = nullptr;
    SspiDeleteContext(&m_context);
    m_strPeerName.Empty();
    m_raw.Empty();
    m_bPendingRecords = false;
    m_nState = (m_dwFlags & kFlagTls) ? kUndecided : kPlain;
    CSocket::Close();
}

void CSslSocket::MoveTo(CSocket* other) {
    CSocket::MoveTo(other);
    auto* o = dynamic_cast<CSslSocket*>(other);
    if (!o) return;
    o->m_dwFlags = m_dwFlags;
    o->m_nState = m_nState;
    delete[] o->m_pszTargetName;
    o->m_pszTargetName = m_pszTargetName;
    o->m_pCredentials = m_pCredentials;
    m_raw.MoveTo(o->m_raw);
    o->m_bPendingRecords = m_bPendingRecords;
    m_bPendingRecords = false;
    SspiDeleteContext(&o->m_context);
    o->m_context = m_context;
    o->m_dwChainStatus = m_dwChainStatus;
    if (m_context.Valid()) o->m_sizes = m_sizes;
    o->m_hCustomStore = m_hCustomStore;
    m_dwFlags = 0;
    m_nState = kPlain;
    m_pszTargetName = nullptr;
    m_pCredentials = nullptr;
    m_context = SspiContext{};
    m_dwChainStatus = kNoChainStatus;
    m_hCustomStore = nullptr;
}

HRESULT CSslSocket::Connect(LPCWSTR address, int defaultPort, int timeoutSeconds) {
    HRESULT hr = CSocket::Connect(address, defaultPort, timeoutSeconds);
    if (hr != S_OK) return hr;
    if (!m_pCredentials) {
        m_dwFlags = 0;
        m_nState = kPlain;
        return S_OK;
    }
    if ((m_dwFlags & kFlagTls) && !(m_dwFlags & kFlagServer)) {
        hr = StartHandshake(timeoutSeconds);
        if (hr != S_OK) Close();
    }
    return hr;
}

HRESULT CSslSocket::EncryptMessage(const BYTE* bytes, int length, MB& out, int& consumed) {
    consumed = 0;
    if (m_nState != kSecure) return E_NOTIMPL;
    out.Empty();
    int room = static_cast<int>(m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer);
    if (!out.MakeRoom(room)) return E_OUTOFMEMORY;
    int m = std::min(length, static_cast<int>(m_sizes.cbMaximumMessage));
    BYTE* base = out.Data();
    std::memcpy(base + m_sizes.cbHeader, bytes, static_cast<size_t>(m));
    SecBuffer b[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, base},
                      {static_cast<ULONG>(m), SECBUFFER_DATA, base + m_sizes.cbHeader},
                      {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, base + m_sizes.cbHeader + m},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    PSecurityFunctionTableW t = SspiTable();
    ENCRYPT_MESSAGE_FN encrypt =
        t ? (t->EncryptMessage ? t->EncryptMessage : t->Reserved3) : nullptr;
    if (!encrypt) return E_NOTIMPL;
    EnterCriticalSection(&m_csLock);
    SECURITY_STATUS s = encrypt(&m_context.handle, 0, &desc, 0);
    LeaveCriticalSection(&m_csLock);
    if (s != SEC_E_OK) {
        LogError(u"SSL: Error %08X encrypting message", s);
        return s;
    }
    out.SetLength(static_cast<int>(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer));
    consumed = m;
    return S_OK;
}

HRESULT CSslSocket::Send(const void* bytes, int length, int timeout) {
    if (m_nState == kHandshaking) {
        LogError(u"SSL: Cannot send data during handshaking");
        return E_FAIL;
    }
    if (m_nState != kSecure) {
        m_nState = kPlain;
        return CSocket::Send(bytes, length, timeout);
    }
    const BYTE* p = static_cast<const BYTE*>(bytes);
    HRESULT hr = S_OK;
    MB record;
    while (length > 0) {
        int consumed = 0;
        hr = EncryptMessage(p, length, record, consumed);
        if (hr < 0) break;
        hr = CSocket::Send(record.Data(), record.Length(), timeout);
        if (hr != S_OK) break;
        p += consumed;
        length -= consumed;
    }
    return hr;
}
