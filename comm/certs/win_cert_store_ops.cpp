// CWinCertStore's composite operations: install an encoded certificate, read
// one from a PEM or DER file, import a PFX into a system store, delete by name
// or one certificate with its key container.
#include "comm/certs/crypt_keys.h"
#include "comm/certs/win_cert_store.h"

#include "platform/log.h"
#include "platform/scoped_handle.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using EnumFn = PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT);
using AddContextFn = BOOL (*)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

bool ReadWholeFile(LPCWSTR path, std::vector<BYTE>& out, bool& opened) {
    opened = false;
    ScopedHandle f(
        CreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    opened = true;
    DWORD size = GetFileSize(f.Get(), nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        out.resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(f.Get(), out.data(), size, &got, nullptr) && got == size);
    }
    return ok;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

} // namespace

bool CWinCertStore::InstallCertToStore(const BYTE* bytes, DWORD length, LPCWSTR storeName,
                                       DWORD location) {
    CWinCertStore store;
    if (store.Open(CERT_STORE_PROV_SYSTEM_W, location, storeName) != S_OK) {
        LogError(u"CWinCertStore::InstallCertToStore: Error opening certificate storage.");
        return false;
    }
    if (store.AddEncoded(bytes, length, CERT_STORE_ADD_ALWAYS, kCertEncoding, nullptr) != S_OK) {
        LogError(u"CWinCertStore::InstallCertToStore: Error adding certificate to storage.");
        return false;
    }
    store.Close();
    return true;
}

bool CWinCertStore::ReadCertFromFile(LPCWSTR path, LPCWSTR storeName, DWORD location) {
    std::vector<BYTE> file;
    bool opened = false;
    if (!ReadWholeFile(path, file, opened)) {
        LogError(opened ? u"CWinCertStore::ReadCertFromFile: Error reading certificate file."
                        : u"CWinCertStore::ReadCertFromFile: Error opening certificate file.");
        return false;
    }
    std::string text(file.begin(), file.end());
    size_t begin = text.find(kBegin);
    if (begin == std::string::npos)
        return InstallCertToStore(file.data(), static_cast<DWORD>(file.size()), storeName,
                                  location);
    begin += sizeof kBegin - 1;
    size_t end = text.find(kEnd, begin);
    std::string b64;
    for (size_t i = begin; i < std::min(end, text.size()); ++i)
        if (IsBase64Char(text[i])) b64.push_back(text[i]);
    // The decoded length follows from the character count and the padding.
    size_t length = b64.size() / 4 * 3;
    if (b64.size() >= 2 && b64.compare(b64.size() - 2, 2, "==") == 0)
        length -= 2;
    else if (!b64.empty() && b64.back() == '=')
        length -= 1;
    std::vector<BYTE> der(b64.size() / 4 * 3 + 3);
    int decoded = Base64Decode(b64.c_str(), der.data());
    length = std::min(length, static_cast<size_t>(decoded));
    return InstallCertToStore(der.data(), static_cast<DWORD>(length), storeName, location);
}

HRESULT CWinCertStore::ImportPfxToStore(LPCWSTR storeName, DWORD location, const BYTE* pfx,
                                        DWORD length, LPCWSTR password, DWORD replace) {
    CWinCertStore imported;
    HRESULT hr = imported.ImportPfx(pfx, length, password ? password : u"");
    if (hr != S_OK && (!password || !*password)) hr = imported.ImportPfx(pfx, length, nullptr);
    if (hr != S_OK) {
        LogError(u"CWinCertStore: Error %08X importing cert", hr);
        return hr;
    }
    auto enumerate = Fn<EnumFn>(u"CertEnumCertificatesInStore");
    CWinCert cert(enumerate ? enumerate(imported.Handle(), nullptr) : nullptr);
    if (!cert.Get()) {
        LogError(u"CWinCertStore: No cert found from message");
        return E_FAIL;
    }
    WCHAR name[260] = {};
    cert.GetNameString(name, 260, true, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    if ((replace & 0xFF) != 0 && name[0]) DeleteCertByName(storeName, location, name);

    CWinCertStore target;
    hr = target.Open(CERT_STORE_PROV_SYSTEM_W, location, storeName);
    if (hr != S_OK) {
        LogError(u"CWinCertStore: Error %08X openning cert store '%s'", hr, storeName);
        return hr;
    }
    auto add = Fn<AddContextFn>(u"CertAddCertificateContextToStore");
    if (!add) return E_NOTIMPL;
    if (!add(target.Handle(), cert.Get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        hr = HResultFromLastError();
        LogError(u"CWinCertStore: Error %08X adding cert", hr);
        return hr;
    }
    LogError(u"CWinCertStore: PFX certificate \"%s\" added into %s store", name, storeName);
    return S_OK;
}

// Every certificate whose simple display name is the name (without case) goes,
// with its key container; a name that only occurs inside a longer subject
// deletes nothing.
HRESULT CWinCertStore::DeleteCertByName(LPCWSTR storeName, DWORD location, LPCWSTR name) {
    CWinCertStore store;
    HRESULT hr = store.Open(CERT_STORE_PROV_SYSTEM_W, location, storeName);
    if (hr != S_OK) {
        LogError(u"CWinCertStore: Error %08X openning cert store '%s'", hr, storeName);
        return hr;
    }
    auto duplicate = Fn<DuplicateFn>(u"CertDuplicateCertificateContext");
    PCCERT_CONTEXT previous = nullptr;
    while (PCCERT_CONTEXT found = store.FindBySubject(name, previous)) {
        CWinCert cert(duplicate ? duplicate(found) : nullptr);
        previous = found;
        WCHAR subject[260] = {};
        cert.GetNameString(subject, 260, true, CERT_NAME_SIMPLE_DISPLAY_TYPE);
        if (_wcsicmp(subject, name) != 0) continue;

        // The search starts again: the deleted context cannot lead it on.
        CWinCert(previous).Free();
        previous = nullptr;
        hr = store.DeleteWithKeyContainer(cert, u"CWinCertStore", name, storeName);
        if (hr != S_OK) return hr;
    }
    CWinCert(previous).Free();
    return S_OK;
}

HRESULT CWinCertStore::DeleteWithKeyContainer(CWinCert& cert, LPCWSTR who, LPCWSTR name,
                                              LPCWSTR storeName) {
    std::vector<BYTE> info;
    DWORD size = 0;
    if (cert.GetProperty(nullptr, &size) == S_OK && size > 0) {
        info.resize(size);
        if (cert.GetProperty(info.data(), &size) != S_OK) info.clear();
    }
    HRESULT hr = DeleteCert(cert.Detach());
    if (hr != S_OK) {
        LogError(u"%s: Error %08X deleting certificate \"%s\"", who, hr, name);
        return hr;
    }
    if (!info.empty()) {
        auto* prov = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(info.data());
        CCryptProv p;
        HRESULT kr = p.Acquire(prov->pwszContainerName, prov->pwszProvName, prov->dwProvType,
                               prov->dwFlags | CRYPT_DELETEKEYSET);
        if (kr != S_OK)
            LogError(u"%s: Error %08X deleting key containner \"%s\"", who, kr,
                     prov->pwszContainerName);
    }
    LogError(u"%s: Certificate \"%s\" deleted from %s store", who, name, storeName);
    return S_OK;
}
