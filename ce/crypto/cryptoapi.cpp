// CryptoAPI providers, hashes and keys.
#include "ce/crypto/cryptoapi.h"

#include "ce/crypto/crypt32_internal.h"
#include "ce/crypto/cryptoapi_blob.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/wstring.h"

#include <openssl/sha.h>

#include <cstring>

using namespace ce::crypt;

namespace {

struct Prov {
    std::u16string container;
    bool machine = false;
    bool verifyOnly = false;
};
struct Hash {
    ALG_ID alg = 0;
    EVP_MD_CTX* md = nullptr;
    Bytes value;
    ~Hash() { EVP_MD_CTX_free(md); }
};
struct Key {
    ALG_ID alg = 0;
    Bytes secret;
    EVP_PKEY* pkey = nullptr;
    ~Key() {
        OPENSSL_cleanse(secret.data(), secret.size());
        EVP_PKEY_free(pkey);
    }
};

std::mutex g_lock;
ULONG_PTR g_next = 0x1000;
std::map<ULONG_PTR, std::shared_ptr<Prov>>& Provs() {
    static auto* m = new std::map<ULONG_PTR, std::shared_ptr<Prov>>;
    return *m;
}
std::map<ULONG_PTR, std::shared_ptr<Hash>>& Hashes() {
    static auto* m = new std::map<ULONG_PTR, std::shared_ptr<Hash>>;
    return *m;
}
std::map<ULONG_PTR, std::shared_ptr<Key>>& Keys() {
    static auto* m = new std::map<ULONG_PTR, std::shared_ptr<Key>>;
    return *m;
}

template <class T> ULONG_PTR Put(std::map<ULONG_PTR, std::shared_ptr<T>>& m, std::shared_ptr<T> v) {
    std::lock_guard<std::mutex> guard(g_lock);
    ULONG_PTR id = g_next++;
    m[id] = std::move(v);
    return id;
}
template <class T>
std::shared_ptr<T> Get(std::map<ULONG_PTR, std::shared_ptr<T>>& m, ULONG_PTR id) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}
template <class T> bool Drop(std::map<ULONG_PTR, std::shared_ptr<T>>& m, ULONG_PTR id) {
    std::lock_guard<std::mutex> guard(g_lock);
    return m.erase(id) != 0;
}

BOOL Fail(HRESULT hr) {
    SetError(hr);
    return FALSE;
}

bool KnownProvider(LPCWSTR provider) {
    if (!provider) return true;
    std::u16string_view p(provider);
    return p == MS_ENHANCED_PROV_W || p == MS_DEF_PROV_W ||
           p == u"Microsoft Strong Cryptographic Provider";
}

const Bytes& HashValue(Hash& h) {
    if (h.md) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(h.md, out, &n);
        h.value.assign(out, out + n);
        EVP_MD_CTX_free(h.md);
        h.md = nullptr;
    }
    return h.value;
}

} // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags) {
    if (!prov) return Fail(E_INVALIDARG);
    *prov = 0;
    if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    if (!KnownProvider(provider)) return Fail(NTE_KEYSET_NOT_DEF);
    auto p = std::make_shared<Prov>();
    p->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        p->verifyOnly = true;
        *prov = Put(Provs(), p);
        SetLastError(0);
        return TRUE;
    }
    p->container = container && *container ? std::u16string(container) : u"Default";
    std::filesystem::path dir = ContainerFolder(p->container, p->machine);
    bool exists = std::filesystem::exists(dir);
    if (flags & CRYPT_DELETEKEYSET) {
        if (!exists) return Fail(NTE_BAD_KEYSET);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) return Fail(NTE_BAD_KEYSET);
        SetLastError(0);
        return TRUE; // no handle is returned
    }
    if (flags & CRYPT_NEWKEYSET) {
        if (exists) return Fail(NTE_EXISTS);
        if (!CreateContainer(p->container, p->machine)) return Fail(NTE_BAD_KEYSET);
    } else if (!exists) {
        return Fail(NTE_BAD_KEYSET);
    }
    *prov = Put(Provs(), p);
    SetLastError(0);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD /*flags*/) {
    return Drop(Provs(), prov) ? TRUE : Fail(NTE_BAD_UID);
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD /*flags*/,
                     HCRYPTHASH* hash) {
    if (!hash) return Fail(E_INVALIDARG);
    *hash = 0;
    if (!Get(Provs(), prov)) return Fail(NTE_BAD_UID);
    if (key) return Fail(NTE_BAD_KEY);
    const EVP_MD* md = alg == CALG_SHA1      ? EVP_sha1()
                       : alg == CALG_MD5     ? EVP_md5()
                       : alg == CALG_SHA_256 ? EVP_sha256()
                                             : nullptr;
    if (!md) return Fail(NTE_BAD_ALGID);
    auto h = std::make_shared<Hash>();
    h->alg = alg;
    h->md = EVP_MD_CTX_new();
    if (!h->md || EVP_DigestInit_ex(h->md, md, nullptr) != 1) return Fail(NTE_BAD_ALGID);
    *hash = Put(Hashes(), h);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) {
    auto h = Get(Hashes(), hash);
    if (!h) return Fail(NTE_BAD_HASH);
    if (!h->md) return Fail(NTE_BAD_HASH); // already finished
    if (length && EVP_DigestUpdate(h->md, data, length) != 1) return Fail(NTE_BAD_DATA);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD /*flags*/) {
    auto h = Get(Hashes(), hash);
    if (!h) return Fail(NTE_BAD_HASH);
    if (!length) return Fail(E_INVALIDARG);
    Bytes value;
    if (param == HP_HASHVAL) {
        value = HashValue(*h);
    } else if (param == HP_HASHSIZE || param == HP_ALGID) {
        DWORD v = param == HP_ALGID ? h->alg
                  : h->md           ? static_cast<DWORD>(EVP_MD_CTX_get_size(h->md))
                                    : static_cast<DWORD>(h->value.size());
        value.assign(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4);
    } else {
        return Fail(NTE_BAD_TYPE);
    }
    if (data && *length < value.size()) {
        *length = static_cast<DWORD>(value.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (data) std::memcpy(data, value.data(), value.size());
    *length = static_cast<DWORD>(value.size());
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    return Drop(Hashes(), hash) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH baseData, DWORD /*flags*/,
                    HCRYPTKEY* key) {
    if (!key) return Fail(E_INVALIDARG);
    *key = 0;
    if (!Get(Provs(), prov)) return Fail(NTE_BAD_UID);
    auto h = Get(Hashes(), baseData);
    if (!h) return Fail(NTE_BAD_HASH);
    if (alg != CALG_3DES) return Fail(NTE_BAD_ALGID);
    const Bytes& value = HashValue(*h);
    // A hash shorter than the key is stretched: SHA-1 over the hash XOR-ed
    // into 64 bytes of 0x36, then of 0x5C, the two results joined.
    BYTE pad1[64], pad2[64];
    std::memset(pad1, 0x36, 64);
    std::memset(pad2, 0x5C, 64);
    for (size_t i = 0; i < value.size() && i < 64; ++i) {
        pad1[i] ^= value[i];
        pad2[i] ^= value[i];
    }
    BYTE out[40];
    SHA1(pad1, 64, out);
    SHA1(pad2, 64, out + 20);
    auto k = std::make_shared<Key>();
    k->alg = CALG_3DES;
    k->secret.assign(out, out + 24);
    OPENSSL_cleanse(out, sizeof out);
    *key = Put(Keys(), k);
    return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD length, HCRYPTKEY pubKey,
                    DWORD /*flags*/, HCRYPTKEY* key) {
    if (!key) return Fail(E_INVALIDARG);
    *key = 0;
    auto p = Get(Provs(), prov);
    if (!p) return Fail(NTE_BAD_UID);
    std::shared_ptr<Key> wrap;
    if (pubKey) {
        wrap = Get(Keys(), pubKey);
        if (!wrap || wrap->alg != CALG_3DES) return Fail(NTE_BAD_KEY);
    }
    EVP_PKEY* pkey = nullptr;
    ALG_ID alg = 0;
    HRESULT hr = ParsePrivateKeyBlob(data, length, wrap ? &wrap->secret : nullptr, &pkey, &alg);
    if (hr != S_OK) return Fail(hr);
    DWORD spec = alg == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
    if (p->verifyOnly == false && !SaveContainerKey(p->container, spec, p->machine, pkey)) {
        EVP_PKEY_free(pkey);
        return Fail(NTE_BAD_KEYSET);
    }
    auto k = std::make_shared<Key>();
    k->alg = alg;
    k->pkey = pkey;
    *key = Put(Keys(), k);
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
    if (!key) return Fail(E_INVALIDARG);
    *key = 0;
    auto p = Get(Provs(), prov);
    if (!p || p->verifyOnly) return Fail(NTE_BAD_UID);
    EVP_PKEY* pkey = LoadContainerKey(p->container, keySpec, p->machine);
    if (!pkey) return Fail(NTE_NO_KEY);
    auto k = std::make_shared<Key>();
    k->alg = keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    k->pkey = pkey;
    *key = Put(Keys(), k);
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    return Drop(Keys(), key) ? TRUE : Fail(NTE_BAD_KEY);
}
