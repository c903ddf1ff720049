// Schannel credentials, handles, the function table and context attributes.
#include "ce/crypto/sspi_internal.h"

#include "ce/crypto/crypt32_internal.h"
#include "ce/modules/modules.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace ce::sspi {

namespace {

constexpr ULONG_PTR kCredTag = 0x43524544;    // "CRED"
constexpr ULONG_PTR kContextTag = 0x43545854; // "CTXT"

std::mutex g_lock;
ULONG_PTR g_next = 1;
std::map<ULONG_PTR, std::shared_ptr<Credential>>& Credentials() {
    static auto* m = new std::map<ULONG_PTR, std::shared_ptr<Credential>>;
    return *m;
}
std::map<ULONG_PTR, std::shared_ptr<Context>>& Contexts() {
    static auto* m = new std::map<ULONG_PTR, std::shared_ptr<Context>>;
    return *m;
}

// The server may ask for a certificate: the first time without one the
// handshake pauses (SEC_I_INCOMPLETE_CREDENTIALS) so the caller can supply one.
int ClientCertCallback(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
    auto* ctx = static_cast<Context*>(SSL_get_ex_data(ssl, ContextIndex()));
    if (!ctx) return 0;
    ctx->issuers.clear();
    if (STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl))
        for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
            unsigned char* p = nullptr;
            int n = i2d_X509_NAME(sk_X509_NAME_value(names, i), &p);
            if (n > 0) ctx->issuers.emplace_back(p, p + n);
            OPENSSL_free(p);
        }
    if (ctx->cred && ctx->cred->cert && ctx->cred->key) {
        *x509 = X509_dup(ce::crypt::EntryOf(ctx->cred->cert)->x509);
        EVP_PKEY_up_ref(ctx->cred->key);
        *pkey = ctx->cred->key;
        return 1;
    }
    if (!ctx->certAsked) {
        ctx->certAsked = true;
        return -1;
    }
    return 0;
}

} // namespace

Credential::~Credential() {
    CertFreeCertificateContext(cert);
    EVP_PKEY_free(key);
}

Context::~Context() {
    SSL_free(ssl); // frees both BIOs
}

std::shared_ptr<Credential> FindCredential(const SecHandle* h) {
    if (!h || h->dwUpper != kCredTag) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Credentials().find(h->dwLower);
    return it == Credentials().end() ? nullptr : it->second;
}

std::shared_ptr<Context> FindContext(const SecHandle* h) {
    if (!h || h->dwUpper != kContextTag) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Contexts().find(h->dwLower);
    return it == Contexts().end() ? nullptr : it->second;
}

void PutContext(std::shared_ptr<Context> ctx, SecHandle* h) {
    std::lock_guard<std::mutex> guard(g_lock);
    ULONG_PTR id = g_next++;
    Contexts()[id] = std::move(ctx);
    h->dwLower = id;
    h->dwUpper = kContextTag;
}

int ContextIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

SSL_CTX* ClientTlsContext() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        // The server's chain is checked by the provider itself (or by the
        // caller, with manual validation) through the certificate stores;
        // libssl's own check against its empty store could only fail, and
        // its result is never asked for, so it is not run.
        SSL_CTX_set_cert_verify_callback(
            c, [](X509_STORE_CTX*, void*) { return 1; }, nullptr);
        SSL_CTX_set_client_cert_cb(c, ClientCertCallback);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
        return c;
    }();
    return ctx;
}

} // namespace ce::sspi

using namespace ce::sspi;

SECURITY_STATUS AcquireCredentialsHandleW(LPWSTR /*principal*/, LPWSTR package, ULONG use,
                                          void* /*logonId*/, void* authData, void* /*getKeyFn*/,
                                          void* /*getKeyArgument*/, PCredHandle credential,
                                          PTimeStamp expiry) {
    if (!credential) return SEC_E_INVALID_HANDLE;
    if (!package || std::u16string_view(package) != UNISP_NAME_W) return SEC_E_SECPKG_NOT_FOUND;
    if (use != SECPKG_CRED_OUTBOUND) return SEC_E_UNSUPPORTED_FUNCTION; // no server side here
    auto cred = std::make_shared<Credential>();
    cred->use = use;
    if (const auto* sc = static_cast<const SCHANNEL_CRED*>(authData)) {
        if (sc->dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_INTERNAL_ERROR;
        cred->flags = sc->dwFlags;
        if (sc->cCreds > 0 && sc->paCred && sc->paCred[0]) {
            cred->key = ce::crypt::PrivateKeyOf(sc->paCred[0]);
            if (!cred->key) return SEC_E_NO_CREDENTIALS;
            cred->cert = CertDuplicateCertificateContext(sc->paCred[0]);
        }
    }
    std::lock_guard<std::mutex> guard(g_lock);
    ULONG_PTR id = g_next++;
    Credentials()[id] = std::move(cred);
    credential->dwLower = id;
    credential->dwUpper = 0x43524544;
    if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) {
    if (!FindCredential(credential)) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(g_lock);
    Credentials().erase(credential->dwLower);
    return SEC_E_OK;
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) {
    if (!FindContext(context)) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(g_lock);
    Contexts().erase(context->dwLower);
    return SEC_E_OK;
}

SECURITY_STATUS AcceptSecurityContext(PCredHandle, PCtxtHandle, PSecBufferDesc, ULONG, ULONG,
                                      PCtxtHandle, PSecBufferDesc, ULONG*, PTimeStamp) {
    return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS CompleteAuthToken(PCtxtHandle context, PSecBufferDesc) {
    return FindContext(context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
    std::free(buffer);
    return SEC_E_OK;
}

SECURITY_STATUS ApplyControlToken(PCtxtHandle context, PSecBufferDesc input) {
    auto ctx = FindContext(context);
    if (!ctx) return SEC_E_INVALID_HANDLE;
    if (!input || input->cBuffers < 1 || input->pBuffers[0].cbBuffer < 4 ||
        !input->pBuffers[0].pvBuffer)
        return SEC_E_INVALID_TOKEN;
    DWORD type;
    std::memcpy(&type, input->pBuffers[0].pvBuffer, 4);
    if (type != SCHANNEL_SHUTDOWN) return SEC_E_UNSUPPORTED_FUNCTION;
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->shutdownPending = true;
    return SEC_E_OK;
}

namespace {

ALG_ID CipherAlg(const SSL_CIPHER* c, DWORD& strength) {
    strength = static_cast<DWORD>(SSL_CIPHER_get_bits(c, nullptr));
    switch (SSL_CIPHER_get_cipher_nid(c)) {
    case NID_aes_128_gcm:
    case NID_aes_128_cbc:
    case NID_aes_128_ccm:
        return CALG_AES_128;
    case NID_aes_256_gcm:
    case NID_aes_256_cbc:
    case NID_aes_256_ccm:
        return CALG_AES_256;
    case NID_des_ede3_cbc:
        return CALG_3DES;
    case NID_chacha20_poly1305:
        return CALG_CHACHA20;
    default:
        return 0;
    }
}

ALG_ID HashAlg(const SSL_CIPHER* c, DWORD& strength) {
    const EVP_MD* md = SSL_CIPHER_get_handshake_digest(c);
    strength = md ? static_cast<DWORD>(EVP_MD_get_size(md) * 8) : 0;
    switch (md ? EVP_MD_get_type(md) : 0) {
    case NID_sha1:
        return CALG_SHA1;
    case NID_sha256:
        return CALG_SHA_256;
    case NID_sha384:
        return CALG_SHA_384;
    default:
        return 0;
    }
}

ALG_ID ExchangeAlg(SSL* ssl, const SSL_CIPHER* c, DWORD& strength) {
    strength = 0;
    EVP_PKEY* tmp = nullptr;
    if (SSL_get_peer_tmp_key(ssl, &tmp) == 1) {
        strength = static_cast<DWORD>(EVP_PKEY_get_bits(tmp));
        EVP_PKEY_free(tmp);
    }
    switch (SSL_CIPHER_get_kx_nid(c)) {
    case NID_kx_ecdhe:
        return CALG_ECDHE;
    case NID_kx_dhe:
        return CALG_DH_EPHEM;
    case NID_kx_rsa:
        if (X509* peer = SSL_get0_peer_certificate(ssl))
            strength = static_cast<DWORD>(EVP_PKEY_get_bits(X509_get0_pubkey(peer)));
        return CALG_RSA_KEYX;
    default:
        return 0;
    }
}

} // namespace

SECURITY_STATUS QueryContextAttributesW(PCtxtHandle context, ULONG attribute, void* buffer) {
    auto ctx = FindContext(context);
    if (!ctx) return SEC_E_INVALID_HANDLE;
    if (!buffer) return SEC_E_INTERNAL_ERROR;
    std::lock_guard<std::mutex> guard(ctx->lock);
    switch (attribute) {
    case SECPKG_ATTR_STREAM_SIZES: {
        if (!ctx->established) return SEC_E_INVALID_HANDLE;
        auto* s = static_cast<SecPkgContext_StreamSizes*>(buffer);
        const SSL_CIPHER* c = SSL_get_current_cipher(ctx->ssl);
        bool aead = c && SSL_CIPHER_is_aead(c);
        s->cbHeader = 5;
        // AEAD: explicit nonce and tag; CBC: IV, MAC (up to SHA-384) and padding.
        s->cbTrailer = aead ? 24 : 16 + 48 + 16;
        s->cbMaximumMessage = 16384;
        s->cBuffers = 4;
        s->cbBlockSize = aead ? 1 : 16;
        return SEC_E_OK;
    }
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ctx->ssl);
        X509* leaf = SSL_get0_peer_certificate(ctx->ssl);
        if (!leaf) return SEC_E_CERT_UNKNOWN;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        PCCERT_CONTEXT result = nullptr;
        auto add = [&](X509* x, PCCERT_CONTEXT* out) {
            unsigned char* p = nullptr;
            int n = i2d_X509(x, &p);
            if (n > 0)
                CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, p, static_cast<DWORD>(n),
                                                 CERT_STORE_ADD_USE_EXISTING, out);
            OPENSSL_free(p);
        };
        add(leaf, &result);
        for (int i = 0; chain && i < sk_X509_num(chain); ++i)
            add(sk_X509_value(chain, i), nullptr);
        CertCloseStore(store, 0);
        if (!result) return SEC_E_CERT_UNKNOWN;
        *static_cast<PCCERT_CONTEXT*>(buffer) = result;
        return SEC_E_OK;
    }
    case SECPKG_ATTR_ISSUER_LIST_EX: {
        size_t total = 0;
        for (const auto& n : ctx->issuers)
            total += n.size();
        size_t count = ctx->issuers.size();
        auto* blobs =
            static_cast<CERT_NAME_BLOB*>(std::malloc(count * sizeof(CERT_NAME_BLOB) + total + 1));
        if (!blobs) return SEC_E_INSUFFICIENT_MEMORY;
        BYTE* data = reinterpret_cast<BYTE*>(blobs + count);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(data, ctx->issuers[i].data(), ctx->issuers[i].size());
            blobs[i] = {static_cast<DWORD>(ctx->issuers[i].size()), data};
            data += ctx->issuers[i].size();
        }
        auto* out = static_cast<SecPkgContext_IssuerListInfoEx*>(buffer);
        out->aIssuers = blobs;
        out->cIssuers = static_cast<DWORD>(count);
        return SEC_E_OK;
    }
    case SECPKG_ATTR_CONNECTION_INFO: {
        const SSL_CIPHER* c = SSL_get_current_cipher(ctx->ssl);
        if (!ctx->established || !c) return SEC_E_INVALID_HANDLE;
        auto* info = static_cast<SecPkgContext_ConnectionInfo*>(buffer);
        info->dwProtocol = SP_PROT_TLS1_2_CLIENT;
        info->aiCipher = CipherAlg(c, info->dwCipherStrength);
        info->aiHash = HashAlg(c, info->dwHashStrength);
        info->aiExch = ExchangeAlg(ctx->ssl, c, info->dwExchStrength);
        return SEC_E_OK;
    }
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

PSecurityFunctionTableW InitSecurityInterfaceW() {
    static SecurityFunctionTableW table = [] {
        SecurityFunctionTableW t{};
        t.dwVersion = 1;
        t.AcquireCredentialsHandleW = &AcquireCredentialsHandleW;
        t.FreeCredentialsHandle = &FreeCredentialsHandle;
        t.InitializeSecurityContextW = &InitializeSecurityContextW;
        t.AcceptSecurityContext = &AcceptSecurityContext;
        t.CompleteAuthToken = &CompleteAuthToken;
        t.DeleteSecurityContext = &DeleteSecurityContext;
        t.ApplyControlToken = &ApplyControlToken;
        t.QueryContextAttributesW = &QueryContextAttributesW;
        t.FreeContextBuffer = &FreeContextBuffer;
        t.Reserved3 = &EncryptMessage;
        t.Reserved4 = &DecryptMessage;
        t.EncryptMessage = &EncryptMessage;
        t.DecryptMessage = &DecryptMessage;
        return t;
    }();
    return &table;
}

namespace ce {
bool RegisterSecur32Exports() {
    static const bool done = [] {
        RegisterBuiltinExport(u"secur32.dll", u"InitSecurityInterfaceW",
                              reinterpret_cast<FARPROC>(&InitSecurityInterfaceW));
        return true;
    }();
    return done;
}
} // namespace ce
