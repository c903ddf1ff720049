// SC: the secure channel, transport of the DS connection and of the UDP
// discovery. A CSslSocket that decides at connect time whether to use TLS
// (application value "TLS"), checks the server's certificate, serialises
// sends, receives whole length-prefixed frames and offers the byte stream
// ITransportStream with a read time-out. See docs/secure-channel.md.
#pragma once

#include "comm/transport/ssl_socket.h"
#include "comm/transport/stream.h"
#include "comm/certs/win_cert_store.h"

// Ports that always speak plain TCP.
constexpr int kPlainPortA = 5498;
constexpr int kPlainPortB = 5493;

class SC : public CSslSocket, public ITransportStream {
  public:
    static constexpr int kDefaultReadTimeout = 40;

    SC();
    ~SC() override;

    // Socket face.
    void Close() override;
    void MoveTo(CSocket* other) override;
    HRESULT Connect(LPCWSTR address, int defaultPort, int timeoutSeconds) override;
    HRESULT Send(const void* bytes, int length, int timeout) override;
    // Slot of the server check.
    HRESULT VerifyRemoteCert(PCCERT_CONTEXT certificate) override {
        return OnHandshakeDone(certificate);
    }
    HRESULT OnHandshakeDone(PCCERT_CONTEXT certificate);

    // Until one whole frame is at the front of mb; mb may end with bytes of
    // the next one.
    HRESULT ReceiveMsg(MB& mb, int timeoutSeconds);

    bool SetupTls(LPCWSTR address);
    bool AcquireClientCredentials(bool serverSide, CredHandle* credentials, DWORD* tag);
    // The certificate is signed by the program's root ("RootCA") and valid now.
    bool VerifyServerCert(PCCERT_CONTEXT certificate);

    // Stream face; option 0 is the read time-out in seconds (-1: none).
    HRESULT QueryInterface(const GUID&, void** object) override {
        if (object) *object = nullptr;
        return S_OK;
    }
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* count) override;
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT CopyTo(ITransportStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(void*, DWORD) override { return S_OK; }
    HRESULT Clone(ITransportStream** out) override {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT SetOption(DWORD option, DWORD value) override;
    HRESULT GetOption(DWORD option, DWORD* value) override;

    // UDP (the socket field then holds a datagram socket).
    bool OpenUdp(int port);
    int SendTo(MB& mb, ULONG address, int port);
    bool ReceiveFrom(MB& mb, CString& address, int& port, int timeoutMs);

    CredHandle m_credentials{static_cast<ULONG_PTR>(-1), static_cast<ULONG_PTR>(-1)};
    DWORD m_dwCertTag = 0;
    MB m_clientCert;
    MB m_rootCert;
    MB m_privateKey;
    CWinCertStore m_store;
    CRITICAL_SECTION m_csSend;
    int m_nReadTimeout = kDefaultReadTimeout;
    MB m_leftover;
    DWORD m_dwLastReadTick = 0;

  private:
    enum RootSetting { kNoRoot, kRootLoaded, kRootUnreadable };
    RootSetting ReadRoot();
    bool ChainEndsAtRoot(PCCERT_CONTEXT certificate);
    bool HostMatches(PCCERT_CONTEXT certificate);
    HRESULT m_hrCredentials = S_OK; // why the last credentials failed
    HRESULT m_hrReadError = S_OK;   // a receive failed with bytes still buffered
};
