// Holders of CryptoAPI provider, key and hash handles, and SetPrivateKey,
// which joins a server-supplied private key to a certificate.
#pragma once

#include "ce/ce.h"

// Key container of the agent certificate.
constexpr WCHAR kAgentKeyContainer[] = u"FW.Agent";

class CCryptProv {
  public:
    CCryptProv() = default;
    ~CCryptProv() { Release(); }
    CCryptProv(const CCryptProv&) = delete;
    CCryptProv& operator=(const CCryptProv&) = delete;

    // provider null: the enhanced provider; type 0 means PROV_RSA_FULL.
    HRESULT Acquire(LPCWSTR container, LPCWSTR provider, DWORD type, DWORD flags);
    HRESULT Release();
    HCRYPTPROV Get() const { return m_hProv; }

  private:
    HCRYPTPROV m_hProv = 0;
};

class CCryptKey {
  public:
    explicit CCryptKey(HCRYPTPROV prov) : m_hProv(prov) {}
    ~CCryptKey() { Destroy(); }
    CCryptKey(const CCryptKey&) = delete;
    CCryptKey& operator=(const CCryptKey&) = delete;

    // A triple-DES key from the SHA-1 hash of the bytes.
    HRESULT DeriveFromPassword(const BYTE* bytes, DWORD length, DWORD flags);
    HRESULT Import(const BYTE* blob, DWORD length, HCRYPTKEY wrappingKey, DWORD flags);
    HRESULT Destroy();
    HCRYPTKEY Get() const { return m_hKey; }

  private:
    HCRYPTPROV m_hProv;
    HCRYPTKEY m_hKey = 0;
};

class CCryptHash {
  public:
    explicit CCryptHash(HCRYPTPROV prov) : m_hProv(prov) {}
    ~CCryptHash() { Destroy(); }
    CCryptHash(const CCryptHash&) = delete;
    CCryptHash& operator=(const CCryptHash&) = delete;

    HRESULT Create();
    HRESULT Destroy();
    HCRYPTHASH Get() const { return m_hHash; }

  private:
    HCRYPTPROV m_hProv;
    HCRYPTHASH m_hHash = 0;
};

// The password the server wraps private-key blobs with: the application
// value "KeyBlobPassword", empty when unset (what the server speaks).
CString KeyBlobPassword();

class CWinCert;

// The step at which an agent key import failed.
enum class AgentKeyStep { Container, DeriveKek, Import, Associate };

// Imports the key blob, wrapped with the key derived from KeyBlobPassword()
// (deriveFlags for that derivation), into "FW.Agent" of the enhanced provider,
// created when missing, and points the certificate's key-provider information
// at it. S_OK, or the failing call's error with *failed set to its step.
HRESULT ImportAgentKey(CWinCert& cert, const BYTE* blob, DWORD length, DWORD deriveFlags,
                       AgentKeyStep* failed);

// Imports the wrapped key blob into "FW.Agent" and points the certificate's
// key-provider information at it.
bool SetPrivateKey(PCCERT_CONTEXT certificate, const BYTE* blob, DWORD length);
