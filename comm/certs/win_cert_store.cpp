// CWinCertStore's store operations and CWinCert, each crypt32 function looked
// up when it is called.
#include "comm/certs/win_cert_store.h"

namespace {

using OpenStoreFn = HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
using PfxImportFn = HCERTSTORE (*)(CRYPT_DATA_BLOB*, LPCWSTR, DWORD);
using CloseStoreFn = BOOL (*)(HCERTSTORE, DWORD);
using FindFn = PCCERT_CONTEXT (*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
using AddEncodedFn = BOOL (*)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*);
using DeleteFn = BOOL (*)(PCCERT_CONTEXT);
using FreeFn = BOOL (*)(PCCERT_CONTEXT);
using GetPropFn = BOOL (*)(PCCERT_CONTEXT, DWORD, void*, DWORD*);
using SetPropFn = BOOL (*)(PCCERT_CONTEXT, DWORD, DWORD, const void*);
using NameFn = DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);
using ChainFn = BOOL (*)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE, PCERT_CHAIN_PARA,
                         DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

CWinCertStore::~CWinCertStore() {
    Close();
}

HRESULT CWinCertStore::Open(LPCSTR provider, DWORD flags, const void* parameter) {
    Close();
    auto open = Fn<OpenStoreFn>(u"CertOpenStore");
    if (!open) return E_NOTIMPL;
    m_hStore = open(provider, 0, 0, flags, parameter);
    return m_hStore ? S_OK : HResultFromLastError();
}

HRESULT CWinCertStore::ImportPfx(const BYTE* blob, DWORD length, LPCWSTR password) {
    Close();
    auto import = Fn<PfxImportFn>(u"PFXImportCertStore");
    if (!import) return E_NOTIMPL;
    CRYPT_DATA_BLOB data{length, const_cast<BYTE*>(blob)};
    m_hStore = import(&data, password, CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
    return m_hStore ? S_OK : HResultFromLastError();
}

HRESULT CWinCertStore::Close() {
    HCERTSTORE store = m_hStore;
    m_hStore = nullptr;
    if (!store) return S_OK;
    auto close = Fn<CloseStoreFn>(u"CertCloseStore");
    if (!close) return E_NOTIMPL;
    return close(store, 0) ? S_OK : HResultFromLastError();
}

PCCERT_CONTEXT CWinCertStore::FindBySubject(LPCWSTR text, PCCERT_CONTEXT previous) {
    auto find = Fn<FindFn>(u"CertFindCertificateInStore");
    if (!find || !m_hStore) return nullptr;
    return find(m_hStore, kCertEncoding, 0, CERT_FIND_SUBJECT_STR_W, text, previous);
}

HRESULT CWinCertStore::AddEncoded(const BYTE* bytes, DWORD length, DWORD disposition,
                                  DWORD encoding, PCCERT_CONTEXT* out) {
    auto add = Fn<AddEncodedFn>(u"CertAddEncodedCertificateToStore");
    if (!add) return E_NOTIMPL;
    return add(m_hStore, encoding, bytes, length, disposition, out) ? S_OK : HResultFromLastError();
}

HRESULT CWinCertStore::DeleteCert(PCCERT_CONTEXT context) {
    auto del = Fn<DeleteFn>(u"CertDeleteCertificateFromStore");
    if (!del) return E_NOTIMPL;
    return del(context) ? S_OK : HResultFromLastError();
}

int CWinCertStore::Base64Decode(LPCSTR text, BYTE* out) {
    int n = 0;
    int group[4];
    int have = 0;
    for (const char* p = text; p && *p; ++p) {
        int v = *p == '=' ? 64 : Base64Value(*p);
        if (v < 0) continue;
        group[have++] = v;
        if (have < 4) continue;
        have = 0;
        if (group[0] == 64 || group[1] == 64) continue; // padding in the wrong place
        BYTE b[3] = {BYTE(group[0] << 2 | group[1] >> 4), BYTE((group[1] & 15) << 4),
                     BYTE((group[2] & 3) << 6)};
        int count = 1;
        if (group[2] != 64) {
            b[1] = BYTE(b[1] | group[2] >> 2);
            count = 2;
            if (group[3] != 64) {
                b[2] = BYTE(b[2] | group[3]);
                count = 3;
            }
        }
        if (out)
            for (int i = 0; i < count; ++i)
                out[n + i] = b[i];
        n += count;
    }
    return n;
}

CWinCert::~CWinCert() {
    Free();
}

void CWinCert::Free() {
    PCCERT_CONTEXT c = m_pContext;
    m_pContext = nullptr;
    if (!c) return;
    if (auto free = Fn<FreeFn>(u"CertFreeCertificateContext")) free(c);
}

HRESULT CWinCert::GetProperty(void* data, DWORD* size) {
    if (!m_pContext) return E_INVALIDARG;
    auto get = Fn<GetPropFn>(u"CertGetCertificateContextProperty");
    if (!get) return E_NOTIMPL;
    return get(m_pContext, CERT_KEY_PROV_INFO_PROP_ID, data, size) ? S_OK : HResultFromLastError();
}

HRESULT CWinCert::SetProperty(DWORD id, const void* data) {
    if (!m_pContext) return E_INVALIDARG;
    auto set = Fn<SetPropFn>(u"CertSetCertificateContextProperty");
    if (!set) return E_NOTIMPL;
    return set(m_pContext, id, 0, data) ? S_OK : HResultFromLastError();
}

DWORD CWinCert::GetNameString(LPWSTR buffer, DWORD chars, bool subject, DWORD type) {
    if (!m_pContext) return 0;
    auto name = Fn<NameFn>(u"CertGetNameStringW");
    if (!name) return 0;
    return name(m_pContext, type, subject ? 0 : CERT_NAME_ISSUER_FLAG, nullptr, buffer, chars);
}

HRESULT CWinCert::GetChain(PCCERT_CHAIN_CONTEXT* chain, HCERTSTORE additionalStore) {
    if (!m_pContext) return E_INVALIDARG;
    auto get = Fn<ChainFn>(u"CertGetCertificateChain");
    if (!get) return E_NOTIMPL;
    CERT_CHAIN_PARA para{};
    para.cbSize = 16;
    return get(HCCE_CURRENT_USER, m_pContext, nullptr, additionalStore, &para, 0, nullptr, chain)
               ? S_OK
               : HResultFromLastError();
}
