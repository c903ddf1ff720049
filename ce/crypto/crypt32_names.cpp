// Certificate names, searching a store, and the key-provider property.
#include "ce/crypto/crypt32_internal.h"

#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

namespace ce::crypt {

namespace {

std::u16string EntryText(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    std::u16string out;
    if (n >= 0)
        out = Utf8ToUtf16(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
    OPENSSL_free(utf8);
    return out;
}

std::u16string FirstOf(const X509_NAME* name, int nid) {
    int i = X509_NAME_get_index_by_NID(name, nid, -1);
    return i < 0 ? std::u16string() : EntryText(X509_NAME_get_entry(name, i));
}

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

bool ContainsNoCase(const std::u16string& hay, std::u16string_view needle) {
    if (needle.empty()) return true;
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                          [](char16_t a, char16_t b) { return Lower(a) == Lower(b); });
    return it != hay.end();
}

void PutU32(Bytes& out, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void PutText(Bytes& out, const std::u16string& s) {
    PutU32(out, static_cast<DWORD>(s.size()));
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
}
bool GetU32(const Bytes& in, size_t& pos, DWORD& v) {
    if (pos + 4 > in.size()) return false;
    v = DWORD(in[pos]) | DWORD(in[pos + 1]) << 8 | DWORD(in[pos + 2]) << 16 |
        DWORD(in[pos + 3]) << 24;
    pos += 4;
    return true;
}
bool GetText(const Bytes& in, size_t& pos, std::u16string& s) {
    DWORD n;
    if (!GetU32(in, pos, n) || n > (in.size() - pos) / 2) return false;
    s.clear();
    for (DWORD i = 0; i < n; ++i, pos += 2)
        s.push_back(static_cast<char16_t>(in[pos] | in[pos + 1] << 8));
    return true;
}

} // namespace

// The common name, else the organisational unit, else the organisation, else
// the e-mail address, else the first part of the name.
std::u16string SimpleDisplayName(const X509_NAME* name) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        std::u16string s = FirstOf(name, nid);
        if (!s.empty()) return s;
    }
    if (X509_NAME_entry_count(name) > 0) return EntryText(X509_NAME_get_entry(name, 0));
    return {};
}

// The values of the name, most specific first, as the subject search sees them.
std::u16string SubjectSearchText(const X509_NAME* name) {
    std::u16string out;
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        if (!out.empty()) out += u", ";
        out += EntryText(X509_NAME_get_entry(name, i));
    }
    return out;
}

Bytes SerializeProvInfo(const KeyProvInfo& info) {
    Bytes out;
    PutText(out, info.container);
    PutText(out, info.provider);
    PutU32(out, info.provType);
    PutU32(out, info.flags);
    PutU32(out, info.keySpec);
    return out;
}

bool ParseProvInfo(const Bytes& data, KeyProvInfo& info) {
    size_t pos = 0;
    return GetText(data, pos, info.container) && GetText(data, pos, info.provider) &&
           GetU32(data, pos, info.provType) && GetU32(data, pos, info.flags) &&
           GetU32(data, pos, info.keySpec);
}

bool ProvInfoOf(PCCERT_CONTEXT context, KeyProvInfo& info) {
    Entry* e = EntryOf(context);
    std::lock_guard<std::recursive_mutex> guard(e->store->lock);
    auto it = e->props.find(CERT_KEY_PROV_INFO_PROP_ID);
    return it != e->props.end() && ParseProvInfo(it->second, info);
}

EVP_PKEY* PrivateKeyOf(PCCERT_CONTEXT context) {
    KeyProvInfo info;
    if (!context || !ProvInfoOf(context, info)) return nullptr;
    EVP_PKEY* key =
        LoadContainerKey(info.container, info.keySpec, (info.flags & CRYPT_MACHINE_KEYSET) != 0);
    if (key && X509_check_private_key(EntryOf(context)->x509, key) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

} // namespace ce::crypt

using namespace ce::crypt;

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* /*typePara*/,
                         LPWSTR name, DWORD chars) {
    std::u16string text;
    if (context) {
        Entry* e = EntryOf(context);
        const X509_NAME* n = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(e->x509)
                                                             : X509_get_subject_name(e->x509);
        if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !(flags & CERT_NAME_ISSUER_FLAG)) {
            std::lock_guard<std::recursive_mutex> guard(e->store->lock);
            auto it = e->props.find(CERT_FRIENDLY_NAME_PROP_ID);
            if (it != e->props.end())
                for (size_t i = 0; i + 1 < it->second.size(); i += 2) {
                    char16_t c = static_cast<char16_t>(it->second[i] | it->second[i + 1] << 8);
                    if (!c) break;
                    text.push_back(c);
                }
        }
        if (text.empty()) {
            if (type == CERT_NAME_SIMPLE_DISPLAY_TYPE || type == CERT_NAME_FRIENDLY_DISPLAY_TYPE)
                text = SimpleDisplayName(n);
            else if (type == CERT_NAME_EMAIL_TYPE) {
                int i = X509_NAME_get_index_by_NID(n, NID_pkcs9_emailAddress, -1);
                if (i >= 0) {
                    const ASN1_STRING* d = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i));
                    text = ce::Utf8ToUtf16(
                        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(d)),
                                         static_cast<size_t>(ASN1_STRING_length(d))));
                }
            } else
                text = SubjectSearchText(n);
        }
    }
    DWORD need = static_cast<DWORD>(text.size() + 1);
    if (!name || chars == 0) return need;
    DWORD copy = std::min<DWORD>(need - 1, chars - 1);
    std::memcpy(name, text.data(), copy * 2);
    name[copy] = 0;
    return copy + 1;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE handle, DWORD /*encoding*/,
                                          DWORD /*findFlags*/, DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous) {
    Store* s = StoreOf(handle);
    if (!s) return nullptr;
    if (findType != CERT_FIND_ANY && findType != CERT_FIND_SUBJECT_STR_W &&
        findType != CERT_FIND_ISSUER_STR_W) {
        if (previous) CertFreeCertificateContext(previous);
        SetError(E_INVALIDARG);
        return nullptr;
    }
    std::u16string_view needle;
    if (findType != CERT_FIND_ANY && findPara) needle = static_cast<const WCHAR*>(findPara);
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
        for (size_t i = start; i < s->entries.size() && !result; ++i) {
            Entry* e = s->entries[i].get();
            const X509_NAME* n = findType == CERT_FIND_ISSUER_STR_W
                                     ? X509_get_issuer_name(e->x509)
                                     : X509_get_subject_name(e->x509);
            if (findType == CERT_FIND_ANY || ContainsNoCase(SubjectSearchText(n), needle)) {
                AddRef(s);
                result = &e->ctx;
            }
        }
    }
    if (previous) CertFreeCertificateContext(previous);
    if (!result) SetError(CRYPT_E_NOT_FOUND);
    return result;
}
