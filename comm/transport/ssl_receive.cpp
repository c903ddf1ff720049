// CSslSocket: receive and record decryption, with renegotiation and the
// server's shutdown.
#include "comm/transport/ssl_socket.h"

#include "platform/log.h"

// m_raw's unread part holds the bytes not yet decrypted: records are taken
// from its front by moving the read position, not the rest of the buffer.
HRESULT CSslSocket::Receive(MB& out, int timeoutSeconds) {
    if (m_bPendingRecords) {
        int before = out.Length();
        HRESULT hr = DecryptPending(out, timeoutSeconds);
        if (hr < 0 || out.Length() > before) return hr;
    }
    m_raw.DropRead(false);
    HRESULT hr = ReceiveRaw(m_raw, timeoutSeconds);
    if (hr != S_OK) return hr;
    return DecryptMessage(out, timeoutSeconds);
}

HRESULT CSslSocket::DecryptPending(MB& out, int timeoutSeconds) {
    m_bPendingRecords = false;
    if (m_nState != kSecure || m_raw.Unread() == 0) return S_OK;
    HRESULT hr = DecryptMessage(out, timeoutSeconds);
    // Part of a record: the rest comes through the socket.
    return hr == SEC_E_INCOMPLETE_MESSAGE ? S_OK : hr;
}

HRESULT CSslSocket::DecryptMessage(MB& out, int timeoutSeconds) {
    if (m_nState == kUndecided) {
        // A peer that talks plain starts with a frame length's zero bytes.
        const BYTE* p = m_raw.ReadPtr();
        m_nState = m_raw.Unread() >= 2 && p[0] == 0 && p[1] == 0 ? kPlain : kHandshaking;
    }
    if (m_nState == kPlain) {
        out.Append(m_raw.ReadPtr(), m_raw.Unread());
        m_raw.Empty();
        return S_OK;
    }
    if (m_nState == kHandshaking) {
        HRESULT hr = HandshakeStep(timeoutSeconds);
        if (hr < 0 && hr != SEC_E_INCOMPLETE_MESSAGE) return hr;
    }
    if (m_nState != kSecure) return S_OK;

    PSecurityFunctionTableW t = SspiTable();
    DECRYPT_MESSAGE_FN decrypt =
        t ? (t->DecryptMessage ? t->DecryptMessage : t->Reserved4) : nullptr;
    // After a renegotiation the provider may hold data that came during it:
    // one call even without new bytes fetches it.
    bool afterRenegotiation = false;
    while (m_nState == kSecure && (m_raw.Unread() > 0 || afterRenegotiation)) {
        if (!decrypt) return E_NOTIMPL;
        bool fetchOnly = m_raw.Unread() == 0;
        afterRenegotiation = false;
        m_raw.MakeRoom(1);
        SecBuffer b[4] = {
            {static_cast<ULONG>(m_raw.Unread()), SECBUFFER_DATA, m_raw.Data() + m_raw.ReadPos()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        EnterCriticalSection(&m_csLock);
        SECURITY_STATUS s = decrypt(&m_context.handle, &desc, 0, nullptr);
        LeaveCriticalSection(&m_csLock);
        if (s == SEC_E_INCOMPLETE_MESSAGE) return fetchOnly ? S_OK : s;
        if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE && s != SEC_I_CONTEXT_EXPIRED) {
            LogError(u"SSL: Error %08X decrypting message", s);
            return s;
        }
        bool data = false;
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& x : b) {
            if (x.BufferType == SECBUFFER_DATA) {
                data = true;
                if (x.cbBuffer) out.Append(x.pvBuffer, static_cast<int>(x.cbBuffer));
            }
            if (x.BufferType == SECBUFFER_EXTRA && !extra) extra = &x;
        }
        if (extra)
            KeepExtraData(*extra);
        else
            m_raw.Empty();
        if (s == SEC_I_RENEGOTIATE) {
            LogError(u"SSL: Renegotiation received");
            if (m_context.serverSide) {
                m_nState = kHandshaking;
                HandshakeStep(timeoutSeconds);
                return S_OK;
            }
            HRESULT hr = StartHandshake(60);
            if (hr != S_OK) return hr;
            afterRenegotiation = true;
            continue;
        }
        if (s == SEC_I_CONTEXT_EXPIRED || !data) {
            LogError(u"SSL: Session shutdown received (%08X)", s);
            m_nState = kPlain;
            SspiDeleteContext(&m_context);
            return kHrTlsShutdown;
        }
    }
    return S_OK;
}
