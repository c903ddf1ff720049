// The agent's client certificate in a system store, with its private key in
// the key container "FW.Agent" of the enhanced provider.
#include "enrol/install/sync_controller.h"

#include "comm/certs/crypt_keys.h"
#include "comm/certs/win_cert_store.h"
#include "platform/log.h"

#include <vector>

namespace {

using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);

// The key-blob password's UTF-16LE bytes, without terminator.
std::vector<BYTE> PasswordBytes() {
    std::vector<BYTE> bytes;
    CString password = KeyBlobPassword();
    for (WCHAR c : password.str()) {
        bytes.push_back(BYTE(c & 0xFF));
        bytes.push_back(BYTE(c >> 8));
    }
    return bytes;
}

} // namespace

HRESULT CSyncConnectionController::DeleteAgentCertificate(LPCWSTR storeName, DWORD flags,
                                                          LPCWSTR subject) {
    CWinCertStore store;
    HRESULT hr = store.Open(CERT_STORE_PROV_SYSTEM_W, flags, storeName);
    if (hr != S_OK) {
        LogError(u"SCC: Error %08X openning cert store '%s'", hr, storeName);
        return hr;
    }
    CWinCert cert(store.FindBySubject(subject));
    if (!cert.Get()) return S_OK;
    WCHAR name[260] = {};
    cert.GetNameString(name, 260, true, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    if (_wcsicmp(name, subject) != 0) return S_OK;

    std::vector<BYTE> info;
    DWORD size = 0;
    if (cert.GetProperty(nullptr, &size) == S_OK && size > 0) {
        info.resize(size);
        if (cert.GetProperty(info.data(), &size) != S_OK) info.clear();
    }
    hr = store.DeleteCert(cert.Detach());
    if (hr != S_OK) {
        LogError(u"SCC: Error %08X deleting certificate \"%s\"", hr, subject);
        return hr;
    }
    if (!info.empty()) {
        auto* prov = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(info.data());
        CCryptProv p;
        HRESULT kr = p.Acquire(prov->pwszContainerName, prov->pwszProvName, prov->dwProvType,
                               prov->dwFlags | CRYPT_DELETEKEYSET);
        if (kr != S_OK)
            LogError(u"SCC: Error %08X deleting key containner \"%s\"", kr,
                     prov->pwszContainerName);
    }
    LogError(u"SCC: Certificate \"%s\" deleted from %s store", subject, storeName);
    return S_OK;
}

HRESULT CSyncConnectionController::AddAgentCertificate(LPCWSTR storeName, DWORD flags,
                                                       const MB& certificate, const MB& key) {
    CWinCertStore store;
    HRESULT hr = store.Open(CERT_STORE_PROV_SYSTEM_W, flags, storeName);
    if (hr != S_OK) {
        LogError(u"SCC: Error %08X openning cert store '%s'", hr, storeName);
        return hr;
    }
    PCCERT_CONTEXT added = nullptr;
    hr = store.AddEncoded(certificate.Data(), DWORD(certificate.Length()),
                          CERT_STORE_ADD_REPLACE_EXISTING, X509_ASN_ENCODING, &added);
    if (hr != S_OK) {
        LogError(u"SCC: Add cert into \"%s\" store: %08X", storeName, hr);
        return hr;
    }
    CWinCert cert(added);
    if (key.Length() > 0) {
        CCryptProv prov;
        hr = prov.Acquire(kAgentKeyContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0);
        if (hr != S_OK)
            hr = prov.Acquire(kAgentKeyContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                              CRYPT_NEWKEYSET);
        if (hr != S_OK) {
            LogError(u"SCC: Error %08X openning key container", hr);
            return hr;
        }
        std::vector<BYTE> password = PasswordBytes();
        CCryptKey kek(prov.Get());
        hr = kek.DeriveFromPassword(password.data(), DWORD(password.size()), 0);
        for (volatile BYTE& b : password)
            b = 0;
        if (hr != S_OK) {
            LogError(u"SCC: Error %08X deriving kek", hr);
            return hr;
        }
        CCryptKey imported(prov.Get());
        hr = imported.Import(key.Data(), DWORD(key.Length()), kek.Get(), CRYPT_EXPORTABLE);
        if (hr != S_OK) {
            LogError(u"SCC: Error %08X importing key", hr);
            return hr;
        }
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<LPWSTR>(kAgentKeyContainer);
        info.pwszProvName = const_cast<LPWSTR>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        hr = cert.SetProperty(CERT_KEY_PROV_INFO_PROP_ID, &info);
        if (hr != S_OK) {
            LogError(u"SCC: Error %08X associating key with cert", hr);
            return hr;
        }
    }
    WCHAR name[260] = {};
    cert.GetNameString(name, 260, true, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    LogError(u"SCC: Certificate \"%s\" added into %s store", name, storeName);
    return S_OK;
}
