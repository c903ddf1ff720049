// The agent's client certificate in a system store, with its private key in
// the key container "FW.Agent" of the enhanced provider.
#include "enrol/install/sync_controller.h"

#include "comm/certs/crypt_keys.h"
#include "comm/certs/win_cert_store.h"
#include "platform/log.h"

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
    return store.DeleteWithKeyContainer(cert, u"SCC", subject, storeName);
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
        AgentKeyStep failed{};
        hr = ImportAgentKey(cert, key.Data(), DWORD(key.Length()), 0, &failed);
        if (hr != S_OK) {
            // By AgentKeyStep.
            static constexpr LPCWSTR kWhat[] = {u"openning key container", u"deriving kek",
                                                u"importing key", u"associating key with cert"};
            LogError(u"SCC: Error %08X %s", hr, kWhat[int(failed)]);
            return hr;
        }
    }
    WCHAR name[260] = {};
    cert.GetNameString(name, 260, true, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    LogError(u"SCC: Certificate \"%s\" added into %s store", name, storeName);
    return S_OK;
}
