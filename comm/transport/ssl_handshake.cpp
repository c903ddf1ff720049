// CSslSocket: the client handshake, the client-certificate request, and the
// chain check of the server's certificate.
#include "comm/transport/ssl_socket.h"
#include "comm/certs/win_cert_store.h"

#include "platform/log.h"

#include <cstring>

namespace {

constexpr ULONG kClientRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
                                 ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                 ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
constexpr ULONG kServerFirstRequest = ASC_REQ_REPLAY_DETECT | ASC_REQ_SEQUENCE_DETECT |
                                      ASC_REQ_CONFIDENTIALITY | ASC_REQ_ALLOCATE_MEMORY |
                                      ASC_REQ_EXTENDED_ERROR | ASC_REQ_STREAM;
// Later server steps also ask for the client's certificate.
constexpr ULONG kServerRequest = kServerFirstRequest | ASC_REQ_MUTUAL_AUTH;
static_assert(kClientRequest == 0xC11C && kServerFirstRequest == 0x1811C &&
              kServerRequest == 0x1811E);
constexpr char kClientAuthUsage[] = "1.3.6.1.5.5.7.3.2";

using FindChainFn = PCCERT_CHAIN_CONTEXT (*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*,
                                             PCCERT_CHAIN_CONTEXT);
using FreeChainFn = void (*)(PCCERT_CHAIN_CONTEXT);
using FreeCertFn = BOOL (*)(PCCERT_CONTEXT);

} // namespace

SECURITY_STATUS CSslSocket::SendToken(SecBuffer& token, int timeoutSeconds) {
    SECURITY_STATUS s = SEC_E_OK;
    if (token.pvBuffer && token.cbBuffer)
        s = CSocket::Send(token.pvBuffer, static_cast<int>(token.cbBuffer), timeoutSeconds);
    if (token.pvBuffer) SspiFreeBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    if (s != S_OK) {
        SspiDeleteContext(&m_context);
        LogError(u"SSL: Error %08X sending handshake data", s);
    }
    return s;
}

HRESULT CSslSocket::StartHandshake(int timeoutSeconds) {
    m_nState = kHandshaking;
    m_dwChainStatus = kNoChainStatus;
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    LPCWSTR target = m_pszTargetName ? m_pszTargetName : (m_pszHost ? m_pszHost : u"");
    LogEvent(u"SSL: TargetName: %s", target);
    ULONG attributes = 0;
    SECURITY_STATUS s =
        SspiStep(&m_context, &output, m_pCredentials, kClientRequest, nullptr, &attributes, target);
    if (!token.pvBuffer || !token.cbBuffer) {
        if (token.pvBuffer) SspiFreeBuffer(token.pvBuffer);
        LogError(u"SSL: Error %08X initializing Schannel context", s);
        return s != 0 ? s : E_FAIL;
    }
    SECURITY_STATUS sent = SendToken(token, timeoutSeconds);
    if (sent != S_OK) return sent;
    return Handshake(timeoutSeconds);
}

HRESULT CSslSocket::Handshake(int timeoutSeconds) {
    // Bytes already received (after a renegotiation request) belong to the
    // handshake: they are worked on before anything more is read.
    m_raw.DropRead(true);
    bool read = m_raw.Length() == 0;
    m_raw.MakeRoom(1024);
    SECURITY_STATUS result = SEC_I_CONTINUE_NEEDED;
    while (result == SEC_I_CONTINUE_NEEDED || result == SEC_I_INCOMPLETE_CREDENTIALS ||
           result == SEC_E_INCOMPLETE_MESSAGE) {
        if (read) {
            HRESULT hr = ReceiveRaw(m_raw, timeoutSeconds);
            if (hr != S_OK) {
                SspiDeleteContext(&m_context);
                return hr;
            }
        }
        result = HandshakeStep(timeoutSeconds);
        read = true;
        if (result == SEC_I_INCOMPLETE_CREDENTIALS) {
            SECURITY_STATUS s = OnIncompleteCredentials();
            if (s != S_OK) return s;
            read = false;
        }
    }
    if (result < 0) SspiDeleteContext(&m_context);
    return result;
}

SECURITY_STATUS CSslSocket::OnIncompleteCredentials() {
    LogEvent(u"SSL: Incomplete credentials, client authentication is required");
    HCERTSTORE store = GetClientCertStore();
    if (!store) {
        LogEvent(u"SSL: No certificate store found, using current credentials");
        return S_OK;
    }
    SecPkgContext_IssuerListInfoEx issuers{};
    SECURITY_STATUS s = SspiQuery(&m_context, SECPKG_ATTR_ISSUER_LIST_EX, &issuers);
    if (s != SEC_E_OK) {
        LogError(u"SSL: Error %08X querying certificate list", s);
        return S_OK;
    }
    CERT_CHAIN_FIND_BY_ISSUER_PARA para{};
    para.cbSize = sizeof para;
    para.pszUsageIdentifier = kClientAuthUsage;
    para.cIssuer = issuers.cIssuers;
    para.rgIssuer = issuers.aIssuers;
    auto find = CCrypt32Lib::Fn<FindChainFn>(u"CertFindChainInStore");
    PCCERT_CHAIN_CONTEXT chain =
        find ? find(store, kCertEncoding, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, nullptr) : nullptr;
    if (issuers.aIssuers) SspiFreeBuffer(issuers.aIssuers);
    if (!chain) {
        LogError(u"SSL: Cannot find certificate chain for given issuers");
        return S_OK;
    }
    PCCERT_CONTEXT leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    s = SspiAcquireSchannelCredentials(m_pCredentials, SECPKG_CRED_OUTBOUND, leaf, 0, nullptr);
    if (auto free = CCrypt32Lib::Fn<FreeChainFn>(u"CertFreeCertificateChain")) free(chain);
    if (s != SEC_E_OK) {
        SspiDeleteContext(&m_context);
        LogError(u"SSL: Error %08X acquiring new credentials", s);
        return s;
    }
    return S_OK;
}

HRESULT CSslSocket::HandshakeStep(int timeoutSeconds) {
    m_raw.DropRead(true);
    SecBuffer in[2] = {{static_cast<ULONG>(m_raw.Length()), SECBUFFER_TOKEN, m_raw.Data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    ULONG request = !m_context.serverSide ? kClientRequest
                    : m_context.isNew     ? kServerFirstRequest
                                          : kServerRequest;
    SECURITY_STATUS s =
        SspiStep(&m_context, &output, m_pCredentials, request, &input, &attributes, nullptr);
    bool sentToken = token.pvBuffer && token.cbBuffer;
    SECURITY_STATUS sent = SendToken(token, timeoutSeconds);
    if (sent != S_OK) return sent;
    if (s < 0 && s != SEC_E_INCOMPLETE_MESSAGE) {
        LogError(u"SSL: Error %08X on handshaking", s);
        return s;
    }
    if (s == SEC_E_INCOMPLETE_MESSAGE) return s;
    if (s != SEC_I_INCOMPLETE_CREDENTIALS) {
        bool kept = KeepExtraData(in[1]);
        if (kept && s == SEC_I_CONTINUE_NEEDED) {
            if (!sentToken) return HandshakeStep(timeoutSeconds);
            return SEC_I_CONTINUE_NEEDED;
        }
    }
    if (s != SEC_E_OK) return s;

    m_nState = kSecure;
    m_bPendingRecords = m_raw.Unread() > 0;
    m_dwChainStatus = kNoChainStatus;
    PCCERT_CONTEXT remote = nullptr;
    s = SspiQuery(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    if (s != SEC_E_OK) {
        LogError(u"SSL: Error %08X querying remote certificate", s);
        if (!m_context.serverSide) return s;
    } else if (!remote) {
        LogError(u"SSL: Remote certificate not provided");
        return SEC_E_CERT_UNKNOWN;
    } else {
        HRESULT r = VerifyRemoteCert(remote);
        if (m_dwChainStatus == 0) {
            CWinCert cert(remote);
            WCHAR name[260] = {};
            cert.GetNameString(name, 260, true, CERT_NAME_FRIENDLY_DISPLAY_TYPE);
            m_strPeerName = name;
        } else if (auto free = CCrypt32Lib::Fn<FreeCertFn>(u"CertFreeCertificateContext")) {
            free(remote);
        }
        if (m_dwChainStatus != 0) {
            if (r >= 0) {
                LogDebug(u"SSL: Could not authenticate remote peer [status=0x%08X].",
                         m_dwChainStatus);
                return SEC_E_UNTRUSTED_ROOT;
            }
            return r;
        }
    }
    std::memset(&m_sizes, 0, sizeof m_sizes);
    SECURITY_STATUS sizes = SspiQuery(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    if (sizes != SEC_E_OK) LogError(u"SSL: Error %08X querying stream size", sizes);
    LogConnectionInfo();
    return sizes;
}

void CSslSocket::LogConnectionInfo() {
    SecPkgContext_ConnectionInfo info{};
    if (SspiQuery(&m_context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return;
    LogEvent(u"SSL: Connection info: Protocol=%08X, Exch=%08X (%d), Hash=%08X, Cipher=%08X (%d)",
             info.dwProtocol, info.aiExch, info.dwExchStrength, info.aiHash, info.aiCipher,
             info.dwCipherStrength);
}

bool CSslSocket::KeepExtraData(const SecBuffer& extra) {
    if (extra.BufferType != SECBUFFER_EXTRA || extra.cbBuffer == 0) {
        m_raw.Empty();
        return false;
    }
    const BYTE* p = static_cast<const BYTE*>(extra.pvBuffer);
    const BYTE* begin = m_raw.ReadPtr();
    const BYTE* end = begin ? begin + m_raw.Unread() : nullptr;
    int n = static_cast<int>(extra.cbBuffer);
    if (p && (p < begin || p >= end)) {
        // Elsewhere: a copy first, as the source may be anywhere.
        MB copy;
        copy.Append(p, n);
        m_raw.Empty();
        m_raw.AppendMB(copy);
        return true;
    }
    if (m_raw.Unread() < n) {
        LogDebug(u"SSL: Error extra data length %d > %d", n, m_raw.Unread());
        return false;
    }
    // The extra bytes are the buffer's tail: they become its unread part.
    m_raw.SetReadPos(m_raw.Length() - n);
    return true;
}

HRESULT CSslSocket::VerifyRemoteCert(PCCERT_CONTEXT certificate) {
    if (m_hCustomStore) return E_NOTIMPL;
    CWinCert cert;
    using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);
    auto duplicate = CCrypt32Lib::Fn<DuplicateFn>(u"CertDuplicateCertificateContext");
    cert.Attach(duplicate ? duplicate(certificate) : nullptr);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    HRESULT hr = cert.GetChain(&chain, certificate->hCertStore);
    if (hr != S_OK) {
        LogError(u"SSL: Error %08X building chain from remote cert", hr);
        return hr;
    }
    m_dwChainStatus = chain->TrustStatus.dwErrorStatus;
    if (m_dwChainStatus != 0 && m_dwChainStatus != CERT_TRUST_IS_PARTIAL_CHAIN)
        LogError(u"SSL: Error verifying remote cert: Status: %08X, Info: %08X", m_dwChainStatus,
                 chain->TrustStatus.dwInfoStatus);
    if (auto free = CCrypt32Lib::Fn<FreeChainFn>(u"CertFreeCertificateChain")) free(chain);
    return S_OK;
}
