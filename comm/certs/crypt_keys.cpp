// CryptoAPI handle holders, the agent key import and SetPrivateKey.
#include "comm/certs/crypt_keys.h"

#include "comm/certs/crypt32_lib.h"
#include "comm/certs/win_cert_store.h"
#include "platform/app_key.h"
#include "platform/log.h"

#include <vector>

namespace {

HRESULT Result(BOOL ok) {
    return ok ? S_OK : HResultFromLastError();
}

} // namespace

HRESULT CCryptProv::Acquire(LPCWSTR container, LPCWSTR provider, DWORD type, DWORD flags) {
    Release();
    if (!provider) provider = MS_ENHANCED_PROV_W;
    if (type == 0) type = PROV_RSA_FULL;
    HCRYPTPROV prov = 0;
    HRESULT hr = Result(CryptAcquireContext(&prov, container, provider, type, flags));
    // Deleting a key set leaves no context to hold.
    if (hr == S_OK && !(flags & CRYPT_DELETEKEYSET)) m_hProv = prov;
    return hr;
}

HRESULT CCryptProv::Release() {
    HCRYPTPROV prov = m_hProv;
    m_hProv = 0;
    return prov ? Result(CryptReleaseContext(prov, 0)) : S_OK;
}

HRESULT CCryptKey::DeriveFromPassword(const BYTE* bytes, DWORD length, DWORD flags) {
    Destroy();
    CCryptHash hash(m_hProv);
    HRESULT hr = hash.Create();
    if (hr == S_OK) hr = Result(CryptHashData(hash.Get(), bytes, length, 0));
    if (hr == S_OK) hr = Result(CryptDeriveKey(m_hProv, CALG_3DES, hash.Get(), flags, &m_hKey));
    return hr;
}

HRESULT CCryptKey::Import(const BYTE* blob, DWORD length, HCRYPTKEY wrappingKey, DWORD flags) {
    Destroy();
    return Result(CryptImportKey(m_hProv, blob, length, wrappingKey, flags, &m_hKey));
}

HRESULT CCryptKey::Destroy() {
    HCRYPTKEY key = m_hKey;
    m_hKey = 0;
    return key ? Result(CryptDestroyKey(key)) : S_OK;
}

HRESULT CCryptHash::Create() {
    Destroy();
    return Result(CryptCreateHash(m_hProv, CALG_SHA1, 0, 0, &m_hHash));
}

HRESULT CCryptHash::Destroy() {
    HCRYPTHASH hash = m_hHash;
    m_hHash = 0;
    return hash ? Result(CryptDestroyHash(hash)) : S_OK;
}

CString KeyBlobPassword() {
    WCHAR buffer[260] = {};
    DWORD size = 260;
    if (!RegGetAppValue(u"KeyBlobPassword", buffer, &size)) return CString();
    buffer[259] = 0;
    return CString(buffer);
}

HRESULT ImportAgentKey(CWinCert& cert, const BYTE* blob, DWORD length, DWORD deriveFlags,
                       AgentKeyStep* failed) {
    auto fail = [failed](AgentKeyStep step, HRESULT hr) {
        *failed = step;
        return hr;
    };
    CCryptProv prov;
    HRESULT hr = prov.Acquire(kAgentKeyContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0);
    if (hr != S_OK)
        hr = prov.Acquire(kAgentKeyContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET);
    if (hr != S_OK) return fail(AgentKeyStep::Container, hr);
    // The password is hashed as its UTF-16LE characters, without terminator.
    CString password = KeyBlobPassword();
    std::vector<BYTE> bytes;
    for (WCHAR c : password.str()) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    CCryptKey kek(prov.Get());
    hr = kek.DeriveFromPassword(bytes.data(), static_cast<DWORD>(bytes.size()), deriveFlags);
    for (volatile BYTE& b : bytes)
        b = 0;
    if (hr != S_OK) return fail(AgentKeyStep::DeriveKek, hr);
    CCryptKey key(prov.Get());
    hr = key.Import(blob, length, kek.Get(), CRYPT_EXPORTABLE);
    if (hr != S_OK) return fail(AgentKeyStep::Import, hr);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<LPWSTR>(kAgentKeyContainer);
    info.pwszProvName = const_cast<LPWSTR>(MS_ENHANCED_PROV_W);
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    hr = cert.SetProperty(CERT_KEY_PROV_INFO_PROP_ID, &info);
    if (hr != S_OK) return fail(AgentKeyStep::Associate, hr);
    return S_OK;
}

bool SetPrivateKey(PCCERT_CONTEXT certificate, const BYTE* blob, DWORD length) {
    using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);
    auto duplicate = CCrypt32Lib::Fn<DuplicateFn>(u"CertDuplicateCertificateContext");
    CWinCert cert(duplicate && certificate ? duplicate(certificate) : nullptr);
    AgentKeyStep failed{};
    HRESULT hr = ImportAgentKey(cert, blob, length, CRYPT_EXPORTABLE, &failed);
    if (hr == S_OK) return true;
    // By AgentKeyStep.
    static constexpr LPCWSTR kWhat[] = {u"Failed to acquire cryptographic provider",
                                        u"Failed to derive session key", u"Failed to import key",
                                        u"Failed to set certificate private key"};
    LogError(u"SetPrivateKey: %s [0x%08X]", kWhat[int(failed)], hr);
    return false;
}
