// CSslSocket: TLS over CSocket through SSPI with the Schannel provider. A
// socket without credentials stays a plain TCP socket with the same
// operations; the secure channel supplies credentials and the server check.
#pragma once

#include "comm/certs/crypt32_lib.h"
#include "comm/transport/socket.h"
#include "comm/transport/sspi_layer.h"

constexpr HRESULT kHrTlsShutdown = HRESULT_FROM_WIN32(WSAECONNRESET);

class CSslSocket : public CSocket {
  public:
    enum State { kUndecided = 0, kPlain = 1, kHandshaking = 2, kSecure = 3 };
    static constexpr DWORD kFlagTls = 0x01;
    static constexpr DWORD kFlagServer = 0x04;
    static constexpr DWORD kNoChainStatus = 0xFFFFFFFF;

    CSslSocket();
    ~CSslSocket() override;

    void Close() override;
    void MoveTo(CSocket* other) override;
    HRESULT Connect(LPCWSTR address, int defaultPort, int timeoutSeconds) override;
    // The receive slot: raw bytes in, decrypted bytes appended to mb.
    HRESULT ReceiveAvailable(MB& mb, int timeoutSeconds) override {
        return Receive(mb, timeoutSeconds);
    }
    HRESULT Send(const void* bytes, int length, int timeout) override;
    // The check hook, run when the handshake completes.
    virtual HRESULT VerifyRemoteCert(PCCERT_CONTEXT certificate);
    virtual HCERTSTORE GetClientCertStore() { return nullptr; }

    HRESULT Receive(MB& out, int timeoutSeconds);
    HRESULT StartHandshake(int timeoutSeconds);
    HRESULT Handshake(int timeoutSeconds);
    HRESULT HandshakeStep(int timeoutSeconds);
    bool KeepExtraData(const SecBuffer& extra);
    HRESULT DecryptMessage(MB& out, int timeoutSeconds);
    // Records that came with the handshake's last flight wait in m_raw while
    // the socket may have nothing more to read: they are decrypted into out
    // before any wait on the socket.
    bool HasPendingRecords() const { return m_bPendingRecords; }
    HRESULT DecryptPending(MB& out, int timeoutSeconds);
    HRESULT EncryptMessage(const BYTE* bytes, int length, MB& out, int& consumed);
    // Plain receive of CSocket, for the layers above.
    HRESULT ReceiveRaw(MB& mb, int timeoutSeconds) {
        return CSocket::ReceiveAvailable(mb, timeoutSeconds);
    }

    DWORD m_dwChainStatus = kNoChainStatus;
    CredHandle* m_pCredentials = nullptr;
    CString m_strPeerName;
    DWORD m_dwFlags = 0;
    int m_nState = kPlain;
    WCHAR* m_pszTargetName = nullptr;
    SspiContext m_context;
    CRITICAL_SECTION m_csLock;
    MB m_raw;
    bool m_bPendingRecords = false;
    SecPkgContext_StreamSizes m_sizes{};
    HCERTSTORE m_hCustomStore = nullptr;

  private:
    CCrypt32Lib m_crypt32; // the certificate functions stay loaded

    SECURITY_STATUS SendToken(SecBuffer& token, int timeoutSeconds);
    SECURITY_STATUS OnIncompleteCredentials();
    void LogConnectionInfo();
};
