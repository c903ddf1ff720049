// CWinCertStore and CWinCert: one certificate store handle and one owned
// certificate context, over the run-time loaded crypt32 functions.
#pragma once

#include "comm/certs/crypt32_lib.h"

constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

class CWinCert;

class CWinCertStore : public CCrypt32Lib {
  public:
    CWinCertStore() = default;
    ~CWinCertStore() override;

    HRESULT Open(LPCSTR provider, DWORD flags, const void* parameter);
    HRESULT ImportPfx(const BYTE* blob, DWORD length, LPCWSTR password);
    HRESULT Close();
    // First certificate whose subject contains text (without case), or null.
    PCCERT_CONTEXT FindBySubject(LPCWSTR text, PCCERT_CONTEXT previous = nullptr);
    HRESULT AddEncoded(const BYTE* bytes, DWORD length, DWORD disposition, DWORD encoding,
                       PCCERT_CONTEXT* out);
    // The context is consumed.
    HRESULT DeleteCert(PCCERT_CONTEXT context);
    // Deletes the certificate (its context is consumed), then the key
    // container its key-provider information names. S_OK or the certificate's
    // deletion error; a key container that cannot go is only logged. The log
    // lines start with who and name the certificate by name.
    HRESULT DeleteWithKeyContainer(CWinCert& cert, LPCWSTR who, LPCWSTR name, LPCWSTR storeName);
    HCERTSTORE Handle() const { return m_hStore; }

    // Standard base64; characters outside the alphabet are skipped. out may
    // be null to count. Returns the number of bytes.
    static int Base64Decode(LPCSTR text, BYTE* out);

    static bool InstallCertToStore(const BYTE* bytes, DWORD length, LPCWSTR storeName,
                                   DWORD location);
    static bool ReadCertFromFile(LPCWSTR path, LPCWSTR storeName, DWORD location);
    static HRESULT ImportPfxToStore(LPCWSTR storeName, DWORD location, const BYTE* pfx,
                                    DWORD length, LPCWSTR password, DWORD replace);
    static HRESULT DeleteCertByName(LPCWSTR storeName, DWORD location, LPCWSTR name);

  private:
    HCERTSTORE m_hStore = nullptr;
};

class CWinCert : public CCrypt32Lib {
  public:
    CWinCert() = default;
    explicit CWinCert(PCCERT_CONTEXT context) : m_pContext(context) {}
    ~CWinCert() override;

    void Free();
    void Attach(PCCERT_CONTEXT context) {
        Free();
        m_pContext = context;
    }
    PCCERT_CONTEXT Detach() {
        PCCERT_CONTEXT c = m_pContext;
        m_pContext = nullptr;
        return c;
    }
    PCCERT_CONTEXT Get() const { return m_pContext; }

    // Key-provider information.
    HRESULT GetProperty(void* data, DWORD* size);
    HRESULT SetProperty(DWORD id, const void* data);
    // Characters written, with the terminator; 0 without a context.
    DWORD GetNameString(LPWSTR buffer, DWORD chars, bool subject, DWORD type);
    HRESULT GetChain(PCCERT_CHAIN_CONTEXT* chain, HCERTSTORE additionalStore);

  private:
    PCCERT_CONTEXT m_pContext = nullptr;
};
