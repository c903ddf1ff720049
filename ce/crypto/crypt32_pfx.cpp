// PFX (PKCS #12) import: the certificates into a memory store, the private
// key into a new key container named on the end certificate.
#include "ce/crypto/crypt32_internal.h"

#include "ce/crypto/cryptoapi.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <openssl/pkcs12.h>
#include <openssl/rand.h>

namespace {

std::u16string NewContainerName() {
    unsigned char r[16];
    RAND_bytes(r, sizeof r);
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", r[0],
                  r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13],
                  r[14], r[15]);
    return ce::Utf8ToUtf16(text);
}

ce::crypt::Bytes DerOf(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    ce::crypt::Bytes out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

} // namespace

using namespace ce::crypt;

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags) {
    if (!pfx || !pfx->pbData || pfx->cbData == 0) {
        SetError(E_INVALIDARG);
        return nullptr;
    }
    const unsigned char* p = pfx->pbData;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pfx->cbData));
    if (!p12) {
        SetError(CRYPT_E_BAD_ENCODE);
        return nullptr;
    }
    std::string pass = password ? ce::Utf16ToUtf8(password) : std::string();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12, password ? pass.c_str() : nullptr, &key, &cert, &ca);
    OPENSSL_cleanse(pass.data(), pass.size());
    PKCS12_free(p12);
    if (ok != 1) {
        SetLastError(86); // ERROR_INVALID_PASSWORD: the MAC or a bag did not open
        return nullptr;
    }
    Store* store = NewMemoryStore();
    bool good = true;
    if (cert) {
        Bytes der = DerOf(cert);
        auto e = MakeEntry(der.data(), der.size());
        int aliasLen = 0;
        const unsigned char* alias = X509_alias_get0(cert, &aliasLen);
        if (e && alias && aliasLen > 0) {
            std::u16string name = ce::Utf8ToUtf16(std::string_view(
                reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLen)));
            Bytes v;
            for (char16_t c : name)
                v.push_back(static_cast<BYTE>(c)), v.push_back(static_cast<BYTE>(c >> 8));
            v.push_back(0), v.push_back(0);
            e->props[CERT_FRIENDLY_NAME_PROP_ID] = v;
        }
        if (e && key) {
            KeyProvInfo info;
            info.container = NewContainerName();
            info.provider = MS_ENHANCED_PROV_W;
            info.provType = PROV_RSA_FULL;
            bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
            info.flags = machine ? CRYPT_MACHINE_KEYSET : 0;
            info.keySpec = AT_KEYEXCHANGE;
            good = SaveContainerKey(info.container, AT_KEYEXCHANGE, machine, key);
            e->props[CERT_KEY_PROV_INFO_PROP_ID] = SerializeProvInfo(info);
        }
        good = good && e && AddEntry(store, std::move(e), CERT_STORE_ADD_ALWAYS);
    }
    for (int i = 0; good && ca && i < sk_X509_num(ca); ++i) {
        Bytes der = DerOf(sk_X509_value(ca, i));
        auto e = MakeEntry(der.data(), der.size());
        good = e && AddEntry(store, std::move(e), CERT_STORE_ADD_ALWAYS);
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    if (!good) {
        Release(store);
        SetError(CRYPT_E_BAD_ENCODE);
        return nullptr;
    }
    SetLastError(0);
    return store;
}
