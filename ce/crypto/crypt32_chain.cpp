// Certificate chains: issuers from the given stores, the system's "CA"
// stores and its "ROOT" stores; trust anchors are the "ROOT" stores only.
#include "ce/crypto/crypt32_internal.h"

#include "ce/kernel/clock.h"
#include "ce/runtime/errors.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace ce::crypt {

namespace {

struct Chain {
    CERT_CHAIN_CONTEXT ctx{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
};

Chain* ChainOf(PCCERT_CHAIN_CONTEXT c) {
    return reinterpret_cast<Chain*>(const_cast<CERT_CHAIN_CONTEXT*>(c));
}

long long Seconds(const FILETIME& ft) {
    return static_cast<long long>(FileTimeValue(ft) / 10000000ULL) - 11644473600LL;
}

bool TimeValid(const Entry* e, long long now) {
    return Seconds(e->info.NotBefore) <= now && now <= Seconds(e->info.NotAfter);
}

// A signature check is the dearest step of a chain, and each connection
// checks the same few pairs again. Its answer follows from the two
// certificates' bytes alone, so answers are kept by those bytes; the list is
// emptied when it grows past a few dozen.
bool SignedBy(const Entry* subject, const Entry* issuer) {
    static std::mutex lock;
    static auto* answers = new std::map<std::string, bool>;
    // the subject's length first, so two pairs never give the same key
    std::string pair = std::to_string(subject->der.size()) + ":";
    pair.append(subject->der.begin(), subject->der.end());
    pair.append(issuer->der.begin(), issuer->der.end());
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = answers->find(pair);
        if (it != answers->end()) return it->second;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer->x509);
    bool signedBy = key && X509_verify(subject->x509, key) == 1;
    std::lock_guard<std::mutex> guard(lock);
    if (answers->size() >= 64) answers->clear();
    answers->emplace(std::move(pair), signedBy);
    return signedBy;
}

bool SelfSigned(const Entry* e) {
    return X509_NAME_cmp(X509_get_subject_name(e->x509), X509_get_issuer_name(e->x509)) == 0 &&
           SignedBy(e, e);
}

bool HasUsage(const Entry* e, const char* oid) {
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(e->x509, NID_ext_key_usage, nullptr, nullptr));
    if (!eku) return true; // no restriction
    bool found = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku) && !found; ++i) {
        char text[80];
        OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku, i), 1);
        found = std::strcmp(text, oid) == 0 ||
                OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == NID_anyExtendedKeyUsage;
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return found;
}

// Candidate issuers, each held by a context reference.
struct Pool {
    std::vector<PCCERT_CONTEXT> all;
    std::vector<PCCERT_CONTEXT> roots;
    ~Pool() {
        for (auto c : all)
            CertFreeCertificateContext(c);
        for (auto c : roots)
            CertFreeCertificateContext(c);
    }
    void AddStore(Store* s, std::vector<PCCERT_CONTEXT>& into) {
        std::lock_guard<std::recursive_mutex> guard(s->lock);
        for (auto& e : s->entries) {
            AddRef(s);
            into.push_back(&e->ctx);
        }
    }
    void AddSystem(std::u16string_view name, std::vector<PCCERT_CONTEXT>& into) {
        for (DWORD location : {1u, 2u}) {
            Store* s = OpenSystemStore(location, name);
            AddStore(s, into);
            Release(s);
        }
    }
    bool IsRoot(const Entry* e) const {
        return std::any_of(roots.begin(), roots.end(),
                           [&](PCCERT_CONTEXT r) { return EntryOf(r)->der == e->der; });
    }
};

} // namespace

} // namespace ce::crypt

using namespace ce::crypt;

BOOL CertGetCertificateChain(HCERTCHAINENGINE /*engine*/, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD /*flags*/,
                             LPVOID /*reserved*/, PCCERT_CHAIN_CONTEXT* out) {
    if (!context || !out) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    *out = nullptr;
    long long now = time ? Seconds(*time) : DeviceNow();
    Pool pool;
    if (additionalStore) {
        if (Store* s = StoreOf(additionalStore)) pool.AddStore(s, pool.all);
    }
    pool.AddStore(EntryOf(context)->store, pool.all);
    pool.AddSystem(u"CA", pool.all);
    pool.AddSystem(u"ROOT", pool.roots);

    auto* chain = new Chain;
    DWORD error = 0;
    std::vector<PCCERT_CONTEXT> path{CertDuplicateCertificateContext(context)};
    std::vector<CERT_TRUST_STATUS> status(1);
    for (int depth = 0; depth < 16; ++depth) {
        Entry* cur = EntryOf(path.back());
        if (!TimeValid(cur, now)) status.back().dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
        if (SelfSigned(cur)) {
            status.back().dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
            if (!pool.IsRoot(cur)) status.back().dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        }
        PCCERT_CONTEXT issuer = nullptr, nameOnly = nullptr;
        for (const auto* list : {&pool.roots, &pool.all})
            for (PCCERT_CONTEXT c : *list) {
                Entry* ce = EntryOf(c);
                if (issuer || X509_NAME_cmp(X509_get_subject_name(ce->x509),
                                            X509_get_issuer_name(cur->x509)) != 0)
                    continue;
                if (std::any_of(path.begin(), path.end(),
                                [&](PCCERT_CONTEXT p) { return EntryOf(p)->der == ce->der; }))
                    continue;
                if (SignedBy(cur, ce))
                    issuer = c;
                else if (!nameOnly)
                    nameOnly = c;
            }
        if (!issuer && nameOnly) {
            status.back().dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            issuer = nameOnly;
        }
        if (!issuer) {
            status.back().dwErrorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        status.back().dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        path.push_back(CertDuplicateCertificateContext(issuer));
        status.push_back(CERT_TRUST_STATUS{0, 0});
    }
    if (para && para->RequestedUsage.Usage.cUsageIdentifier > 0) {
        for (DWORD i = 0; i < para->RequestedUsage.Usage.cUsageIdentifier; ++i)
            if (!HasUsage(EntryOf(context), para->RequestedUsage.Usage.rgpszUsageIdentifier[i]))
                status[0].dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
    DWORD info = 0;
    chain->elements.resize(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        chain->elements[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
        chain->elements[i].pCertContext = path[i];
        chain->elements[i].TrustStatus = status[i];
        error |= status[i].dwErrorStatus;
        info |= status[i].dwInfoStatus;
    }
    for (auto& el : chain->elements)
        chain->elementPtrs.push_back(&el);
    chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    chain->simple.TrustStatus = {error, info};
    chain->simple.cElement = static_cast<DWORD>(path.size());
    chain->simple.rgpElement = chain->elementPtrs.data();
    chain->simplePtr = &chain->simple;
    chain->ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    chain->ctx.TrustStatus = {error, info};
    chain->ctx.cChain = 1;
    chain->ctx.rgpChain = &chain->simplePtr;
    *out = &chain->ctx;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain) return;
    Chain* c = ChainOf(chain);
    for (auto& el : c->elements)
        CertFreeCertificateContext(el.pCertContext);
    delete c;
}

PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE handle, DWORD /*encoding*/,
                                          DWORD /*findFlags*/, DWORD findType, const void* findPara,
                                          PCCERT_CHAIN_CONTEXT previous) {
    Store* s = StoreOf(handle);
    if (!s || findType != CERT_CHAIN_FIND_BY_ISSUER || !findPara) {
        if (previous) CertFreeCertificateChain(previous);
        SetError(s ? E_INVALIDARG : CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    const auto* para = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(findPara);
    PCCERT_CONTEXT start = nullptr;
    if (previous) {
        start = CertDuplicateCertificateContext(ChainOf(previous)->elements[0].pCertContext);
        CertFreeCertificateChain(previous);
    }
    PCCERT_CONTEXT c = start;
    while ((c = CertEnumCertificatesInStore(handle, c)) != nullptr) {
        Entry* e = EntryOf(c);
        if (para->pszUsageIdentifier && !HasUsage(e, para->pszUsageIdentifier)) continue;
        EVP_PKEY* key = PrivateKeyOf(c);
        if (!key) continue;
        EVP_PKEY_free(key);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (!CertGetCertificateChain(nullptr, c, nullptr, handle, nullptr, 0, nullptr, &chain))
            continue;
        bool match = para->cIssuer == 0;
        Chain* ch = ChainOf(chain);
        for (auto& el : ch->elements) {
            const Entry* ee = EntryOf(el.pCertContext);
            for (DWORD i = 0; i < para->cIssuer && !match; ++i)
                match = para->rgIssuer[i].cbData == ee->issuer.size() &&
                        std::memcmp(para->rgIssuer[i].pbData, ee->issuer.data(),
                                    ee->issuer.size()) == 0;
        }
        if (match && (!para->pfnFindCallback || para->pfnFindCallback(c, para->pvFindArg))) {
            CertFreeCertificateContext(c);
            return chain;
        }
        CertFreeCertificateChain(chain);
    }
    SetError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer,
                                         DWORD* flags) {
    if (!subject || !flags ||
        (*flags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG))) {
        SetError(E_INVALIDARG);
        return FALSE;
    }
    if (*flags & CERT_STORE_SIGNATURE_FLAG) {
        if (!issuer) {
            SetError(E_INVALIDARG);
            return FALSE;
        }
        if (SignedBy(EntryOf(subject), EntryOf(issuer))) *flags &= ~CERT_STORE_SIGNATURE_FLAG;
    }
    if ((*flags & CERT_STORE_TIME_VALIDITY_FLAG) && TimeValid(EntryOf(subject), DeviceNow()))
        *flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    return TRUE;
}
