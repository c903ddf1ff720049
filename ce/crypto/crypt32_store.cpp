// Certificate stores and contexts: memory stores, and system stores kept as
// one file each in the device root.
#include "ce/crypto/crypt32_internal.h"
#include "ce/crypto/crypt32_store_file.h"

#include "ce/kernel/clock.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ce::crypt {

namespace {

std::mutex g_liveLock;
std::set<Store*>& LiveStores() {
    static auto* live = new std::set<Store*>;
    return *live;
}

FILETIME FileTimeOf(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return FILETIME{0, 0};
    long long secs = static_cast<long long>(timegm(&tm));
    return FileTimeFromValue(static_cast<std::uint64_t>(secs + 11644473600LL) * 10000000ULL);
}

Bytes NameDer(const X509_NAME* name) {
    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(const_cast<X509_NAME*>(name), &p);
    Bytes out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

std::string LocationFolder(DWORD location) {
    switch (location) {
    case 1:
        return "CurrentUser";
    case 2:
        return "LocalMachine";
    default:
        return "Location" + std::to_string(location);
    }
}

std::string StoreFileName(std::u16string_view name) {
    std::string out;
    for (char16_t c : name) {
        if ((c >= u'a' && c <= u'z')) c = static_cast<char16_t>(c - 0x20);
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%%%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out + ".store";
}

std::vector<Record> RecordsOf(const Store* store) {
    std::vector<Record> out;
    for (const auto& e : store->entries)
        out.push_back(Record{e->der, e->props});
    return out;
}

} // namespace

Entry::~Entry() {
    X509_free(x509);
}

void SetError(HRESULT hr) {
    SetLastError(static_cast<DWORD>(hr));
}

Store* StoreOf(HCERTSTORE handle) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    auto* s = static_cast<Store*>(handle);
    if (!s || !LiveStores().count(s)) {
        SetError(E_INVALIDARG);
        return nullptr;
    }
    return s;
}

Entry* EntryOf(PCCERT_CONTEXT context) {
    return reinterpret_cast<Entry*>(const_cast<CERT_CONTEXT*>(context));
}

void AddRef(Store* store) {
    store->refs.fetch_add(1);
}

void Release(Store* store) {
    if (store->refs.fetch_sub(1) != 1) return;
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        LiveStores().erase(store);
    }
    delete store;
}

Store* NewMemoryStore() {
    auto* s = new Store;
    std::lock_guard<std::mutex> guard(g_liveLock);
    LiveStores().insert(s);
    return s;
}

namespace {

// Decoding a certificate (its public key above all) costs more than anything
// else a store does with it, and the same few certificates come again at
// every connection: decoded ones are kept, shared by reference, for the
// process. The cache is emptied when it grows past a few dozen.
X509* DecodeCertificate(const BYTE* der, size_t length, size_t* used) {
    struct Decoded {
        X509* x509;
        size_t used;
    };
    static std::mutex lock;
    static auto* decoded = new std::map<std::string, Decoded>;
    std::string key(reinterpret_cast<const char*>(der), length);
    std::lock_guard<std::mutex> guard(lock);
    auto it = decoded->find(key);
    if (it == decoded->end()) {
        const unsigned char* p = der;
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(length));
        if (!x) return nullptr;
        if (decoded->size() >= 64) {
            for (auto& [bytes, d] : *decoded)
                X509_free(d.x509);
            decoded->clear();
        }
        it = decoded->emplace(std::move(key), Decoded{x, static_cast<size_t>(p - der)}).first;
    }
    X509_up_ref(it->second.x509);
    *used = it->second.used;
    return it->second.x509;
}

} // namespace

std::unique_ptr<Entry> MakeEntry(const BYTE* der, size_t length) {
    if (!der || length == 0) return nullptr;
    size_t used = 0;
    X509* x = DecodeCertificate(der, length, &used);
    if (!x) return nullptr;
    auto e = std::make_unique<Entry>();
    e->x509 = x;
    e->der.assign(der, der + used);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    Bytes be(serial->data, serial->data + serial->length);
    if (!be.empty() && (be[0] & 0x80) && !(serial->type & V_ASN1_NEG)) be.insert(be.begin(), 0);
    e->serialLE.assign(be.rbegin(), be.rend());
    e->issuer = NameDer(X509_get_issuer_name(x));
    e->subject = NameDer(X509_get_subject_name(x));
    e->info.dwVersion = static_cast<DWORD>(X509_get_version(x));
    e->info.SerialNumber = {static_cast<DWORD>(e->serialLE.size()), e->serialLE.data()};
    e->info.Issuer = {static_cast<DWORD>(e->issuer.size()), e->issuer.data()};
    e->info.Subject = {static_cast<DWORD>(e->subject.size()), e->subject.data()};
    e->info.NotBefore = FileTimeOf(X509_get0_notBefore(x));
    e->info.NotAfter = FileTimeOf(X509_get0_notAfter(x));
    e->ctx.dwCertEncodingType = X509_ASN_ENCODING;
    e->ctx.pbCertEncoded = e->der.data();
    e->ctx.cbCertEncoded = static_cast<DWORD>(e->der.size());
    e->ctx.pCertInfo = &e->info;
    return e;
}

Entry* AddEntry(Store* store, std::unique_ptr<Entry> entry, DWORD disposition) {
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    auto same = std::find_if(store->entries.begin(), store->entries.end(),
                             [&](const auto& e) { return e->der == entry->der; });
    if (same != store->entries.end()) {
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
            SetError(CRYPT_E_EXISTS);
            return nullptr;
        case CERT_STORE_ADD_USE_EXISTING:
            return same->get();
        case CERT_STORE_ADD_REPLACE_EXISTING:
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES: {
            if (disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)
                for (const auto& [id, v] : (*same)->props)
                    entry->props.emplace(id, v);
            entry->store = store;
            entry->ctx.hCertStore = store;
            Entry* raw = entry.get();
            store->retired.push_back(std::move(*same));
            *same = std::move(entry);
            Persist(store);
            return raw;
        }
        case CERT_STORE_ADD_ALWAYS:
            break;
        default:
            SetError(E_INVALIDARG);
            return nullptr;
        }
    } else if (disposition < CERT_STORE_ADD_NEW ||
               disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        SetError(E_INVALIDARG);
        return nullptr;
    }
    entry->store = store;
    entry->ctx.hCertStore = store;
    Entry* raw = entry.get();
    store->entries.push_back(std::move(entry));
    Persist(store);
    return raw;
}

void Persist(Store* store) {
    if (store->file.empty()) return;
    StoreFileLock lock(store->file);
    // Merge: keep what other openers added, take this store's view of its own
    // certificates.
    std::vector<Record> disk = ReadStoreFile(store->file);
    std::vector<Record> mine = RecordsOf(store);
    std::vector<Record> merged = mine;
    for (Record& r : disk) {
        bool known =
            std::any_of(mine.begin(), mine.end(), [&](const Record& m) { return m.der == r.der; });
        bool retired = std::any_of(store->retired.begin(), store->retired.end(),
                                   [&](const auto& e) { return e->der == r.der; });
        if (!known && !retired) merged.push_back(std::move(r));
    }
    WriteStoreFile(store->file, merged);
}

Store* OpenSystemStore(DWORD location, std::u16string_view name) {
    Store* s = NewMemoryStore();
    s->file = DeviceRoot() / "certstores" / LocationFolder(location) / StoreFileName(name);
    std::vector<Record> records;
    if (!ReadKeptStoreFile(s->file, records)) {
        StoreFileLock lock(s->file);
        records = ReadStoreFile(s->file);
    }
    for (Record& r : records) {
        auto e = MakeEntry(r.der.data(), r.der.size());
        if (!e) continue;
        e->props = std::move(r.props);
        e->store = s;
        e->ctx.hCertStore = s;
        s->entries.push_back(std::move(e));
    }
    return s;
}

long long DeviceNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<long long>(FileTimeValue(ft) / 10000000ULL) - 11644473600LL;
}

} // namespace ce::crypt

using namespace ce::crypt;

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD /*encoding*/, HCRYPTPROV_LEGACY /*prov*/,
                         DWORD flags, const void* para) {
    if (provider == CERT_STORE_PROV_MEMORY) {
        SetLastError(0);
        return NewMemoryStore();
    }
    if (provider == CERT_STORE_PROV_SYSTEM_W) {
        DWORD location =
            (flags & CERT_SYSTEM_STORE_LOCATION_MASK) >> CERT_SYSTEM_STORE_LOCATION_SHIFT;
        const auto* name = static_cast<const WCHAR*>(para);
        if (location == 0 || !name || !*name) {
            SetError(E_INVALIDARG);
            return nullptr;
        }
        std::u16string_view n(name);
        Store* s = OpenSystemStore(location, n);
        if ((flags & CERT_STORE_OPEN_EXISTING_FLAG) && !std::filesystem::exists(s->file)) {
            Release(s);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        SetLastError(0);
        return s;
    }
    SetError(static_cast<HRESULT>(0x80092003)); // CRYPT_E_UNKNOWN_ALGO: no such provider
    return nullptr;
}

BOOL CertCloseStore(HCERTSTORE handle, DWORD /*flags*/) {
    if (!handle) return TRUE;
    Store* s = StoreOf(handle);
    if (!s) return FALSE;
    Release(s);
    return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE handle, DWORD /*encoding*/, const BYTE* encoded,
                                      DWORD length, DWORD disposition, PCCERT_CONTEXT* out) {
    if (out) *out = nullptr;
    Store* s = handle ? StoreOf(handle) : NewMemoryStore();
    if (!s) return FALSE;
    auto e = MakeEntry(encoded, length);
    if (!e) {
        if (!handle) Release(s);
        SetError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    Entry* added = AddEntry(s, std::move(e), disposition);
    if (added && out) {
        AddRef(s);
        *out = &added->ctx;
    }
    if (!handle) Release(s);
    return added ? TRUE : FALSE;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE handle, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* out) {
    if (out) *out = nullptr;
    Store* s = StoreOf(handle);
    if (!s) return FALSE;
    if (!context) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    Entry* src = EntryOf(context);
    auto e = MakeEntry(src->der.data(), src->der.size());
    if (!e) {
        SetError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(src->store->lock);
        e->props = src->props;
    }
    Entry* added = AddEntry(s, std::move(e), disposition);
    if (added && out) {
        AddRef(s);
        *out = &added->ctx;
    }
    return added ? TRUE : FALSE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
    if (!context) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    Entry* e = EntryOf(context);
    Store* s = e->store;
    {
        std::lock_guard<std::recursive_mutex> guard(s->lock);
        auto it = std::find_if(s->entries.begin(), s->entries.end(),
                               [&](const auto& x) { return x.get() == e; });
        if (it != s->entries.end()) {
            s->retired.push_back(std::move(*it));
            s->entries.erase(it);
            Persist(s);
        }
    }
    Release(s); // the context is consumed
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE handle, PCCERT_CONTEXT previous) {
    Store* s = StoreOf(handle);
    if (!s) return nullptr;
    PCCERT_CONTEXT result = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(s->lock);
        size_t start = 0;
        if (previous) {
            Entry* p = EntryOf(previous);
            auto it = std::find_if(s->entries.begin(), s->entries.end(),
                                   [&](const auto& x) { return x.get() == p; });
            start = it == s->entries.end() ? s->entries.size()
                                           : static_cast<size_t>(it - s->entries.begin()) + 1;
        }
        if (start < s->entries.size()) {
            AddRef(s);
            result = &s->entries[start]->ctx;
        }
    }
    if (previous) CertFreeCertificateContext(previous);
    if (!result) SetError(CRYPT_E_NOT_FOUND);
    return result;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
    if (context) AddRef(EntryOf(context)->store);
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    if (context) Release(EntryOf(context)->store);
    return TRUE;
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD /*encoding*/, const BYTE* encoded, DWORD length) {
    auto e = MakeEntry(encoded, length);
    if (!e) {
        SetError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    Store* s = NewMemoryStore();
    Entry* added = AddEntry(s, std::move(e), CERT_STORE_ADD_ALWAYS);
    return &added->ctx; // the store's own reference now belongs to the context
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data,
                                       DWORD* size) {
    if (!context || !size) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    Entry* e = EntryOf(context);
    Bytes value;
    {
        std::lock_guard<std::recursive_mutex> guard(e->store->lock);
        if (propId == CERT_SHA1_HASH_PROP_ID) {
            value.resize(20);
            unsigned int n = 20;
            EVP_Digest(e->der.data(), e->der.size(), value.data(), &n, EVP_sha1(), nullptr);
        } else {
            auto it = e->props.find(propId);
            if (it == e->props.end()) {
                SetError(CRYPT_E_NOT_FOUND);
                return FALSE;
            }
            value = it->second;
        }
    }
    if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
        // The platform's record: the structure, then its strings.
        KeyProvInfo info;
        if (!ParseProvInfo(value, info)) {
            SetError(CRYPT_E_NOT_FOUND);
            return FALSE;
        }
        size_t need = sizeof(CRYPT_KEY_PROV_INFO) + (info.container.size() + 1) * 2 +
                      (info.provider.size() + 1) * 2;
        if (!data) {
            *size = static_cast<DWORD>(need);
            return TRUE;
        }
        if (*size < need) {
            *size = static_cast<DWORD>(need);
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        auto* out = static_cast<CRYPT_KEY_PROV_INFO*>(data);
        auto* text = reinterpret_cast<WCHAR*>(out + 1);
        std::memcpy(text, info.container.c_str(), (info.container.size() + 1) * 2);
        out->pwszContainerName = text;
        text += info.container.size() + 1;
        std::memcpy(text, info.provider.c_str(), (info.provider.size() + 1) * 2);
        out->pwszProvName = text;
        out->dwProvType = info.provType;
        out->dwFlags = info.flags;
        out->cProvParam = 0;
        out->rgProvParam = nullptr;
        out->dwKeySpec = info.keySpec;
        *size = static_cast<DWORD>(need);
        return TRUE;
    }
    if (!data) {
        *size = static_cast<DWORD>(value.size());
        return TRUE;
    }
    if (*size < value.size()) {
        *size = static_cast<DWORD>(value.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (!value.empty()) std::memcpy(data, value.data(), value.size());
    *size = static_cast<DWORD>(value.size());
    return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD /*flags*/,
                                       const void* data) {
    if (!context) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    Entry* e = EntryOf(context);
    Bytes value;
    if (data) {
        if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
            const auto* in = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
            KeyProvInfo info;
            if (in->pwszContainerName) info.container = in->pwszContainerName;
            if (in->pwszProvName) info.provider = in->pwszProvName;
            info.provType = in->dwProvType;
            info.flags = in->dwFlags;
            info.keySpec = in->dwKeySpec;
            value = SerializeProvInfo(info);
        } else if (propId == CERT_FRIENDLY_NAME_PROP_ID) {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
            value.assign(blob->pbData, blob->pbData + blob->cbData);
        } else {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
            value.assign(blob->pbData, blob->pbData + blob->cbData);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(e->store->lock);
    if (data)
        e->props[propId] = std::move(value);
    else
        e->props.erase(propId);
    Persist(e->store);
    return TRUE;
}
