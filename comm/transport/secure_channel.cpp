// SC: connect, close, hand-over, serialised sends and whole-frame receives.
#include "comm/transport/secure_channel.h"

#include "comm/wire/ds_msg.h"

#include "platform/log.h"

SC::SC() {
    SspiAddRef();
    InitializeCriticalSection(&m_csSend);
}

SC::~SC() {
    SC::Close();
    DeleteCriticalSection(&m_csSend);
    m_store.Close();
    if (m_pCredentials == &m_credentials) m_pCredentials = nullptr;
    SspiFreeCredentialsAndRelease(&m_credentials);
}

HRESULT SC::Connect(LPCWSTR address, int defaultPort, int timeoutSeconds) {
    m_leftover.Empty();
    m_hrReadError = S_OK;
    if (m_socket == INVALID_SOCKET && !CreateSocket()) return LastErrorToHResult();
    linger off{};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
    m_nState = kPlain;
    m_dwChainStatus = kNoChainStatus;
    m_dwFlags = 0;
    m_pCredentials = nullptr;

    HRESULT hr = CSocket::Connect(address, defaultPort, timeoutSeconds);
    if (hr < 0) {
        Close();
        return hr;
    }
    // The plain ports never speak TLS, whether named by the default or in the
    // address itself.
    bool plainPort = defaultPort == kPlainPortA || defaultPort == kPlainPortB ||
                     m_nPort == kPlainPortA || m_nPort == kPlainPortB;
    if (!plainPort) {
        if (!SetupTls(address)) {
            // TLS is on but cannot be had: never go on in plain text.
            HRESULT why = m_hrCredentials < 0 ? m_hrCredentials : E_FAIL;
            LogError(u"SC: TLS is on but no credentials could be acquired (%08X); "
                     u"connection closed",
                     why);
            Close();
            return why;
        } else if ((m_dwFlags & kFlagTls) && hr == S_OK) {
            HRESULT hs = StartHandshake(timeoutSeconds < 1 ? 5 : timeoutSeconds);
            if (hs != S_OK) {
                LogError(u"SC: TLS handshake with %s failed [0x%08X]", address, hs);
                Close();
                return hs;
            }
        }
    }
    return hr;
}

void SC::Close() {
    m_leftover.Empty();
    m_hrReadError = S_OK;
    CSslSocket::Close();
}

void SC::MoveTo(CSocket* other) {
    CSslSocket::MoveTo(other);
    auto* o = dynamic_cast<SC*>(other);
    if (!o) return;
    o->m_nReadTimeout = m_nReadTimeout;
    o->m_dwLastReadTick = m_dwLastReadTick;
    m_leftover.MoveTo(o->m_leftover);
    o->m_hrReadError = m_hrReadError;
    m_hrReadError = S_OK;
    o->m_dwCertTag = m_dwCertTag;
    SspiFreeCredentials(&o->m_credentials);
    o->m_credentials = m_credentials;
    SspiInvalidate(m_credentials);
    m_dwCertTag = 0;
    if (o->m_pCredentials == &m_credentials) o->m_pCredentials = &o->m_credentials;
}

HRESULT SC::Send(const void* bytes, int length, int timeout) {
    EnterCriticalSection(&m_csSend);
    HRESULT hr = S_OK;
    if ((m_dwFlags & kFlagTls) && !(m_dwFlags & kFlagServer) && m_nState != kSecure) {
        hr = StartHandshake(timeout);
        if (hr != S_OK) Close();
    }
    if (hr == S_OK) hr = CSslSocket::Send(bytes, length, timeout);
    LeaveCriticalSection(&m_csSend);
    return hr;
}

namespace {

// A length no frame can have: waiting for the rest would never end, so the
// caller gets the front to drop.
bool NeverCompletes(const MB& mb) {
    if (mb.Length() < 5) return false;
    LONG length = LONG(ReadBE32(mb.Data()));
    return length <= 0 || (length >= kDSHeaderSize && CheckFrameFront(mb) == FrameFront::Invalid);
}

} // namespace

HRESULT SC::ReceiveMsg(MB& mb, int timeoutSeconds) {
    if (mb.Length() > 0) LogDebug(u"SC::ReceiveMsg: remaining bytes %d", mb.Length());
    mb.Append(m_leftover.ReadPtr(), m_leftover.Unread());
    m_leftover.Empty();
    while (!IsFrameComplete(mb) && !NeverCompletes(mb)) {
        // A failure that came with the last whole frame is told after it.
        if (m_hrReadError != S_OK) return m_hrReadError;
        HRESULT hr = ReceiveAvailable(mb, timeoutSeconds);
        if (hr < 0 && hr != SEC_E_INCOMPLETE_MESSAGE) {
            if (!IsFrameComplete(mb)) return hr;
            m_hrReadError = hr;
        }
    }
    return S_OK;
}
