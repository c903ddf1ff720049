// The Schannel client context: handshake tokens and stream records. Input is
// handed to OpenSSL one whole TLS record at a time, so what is not consumed
// can be reported back as SECBUFFER_EXTRA and a partial record as
// SEC_E_INCOMPLETE_MESSAGE, as the platform does.
#include "ce/crypto/sspi_internal.h"

#include "ce/crypto/crypt32_internal.h"
#include "ce/runtime/text.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

using namespace ce::sspi;

namespace {

// Length of the whole record at the front, or 0 when it is not all there.
size_t RecordLength(const BYTE* p, size_t n) {
    if (n < 5) return 0;
    size_t len = 5 + (size_t(p[3]) << 8 | p[4]);
    return n >= len ? len : 0;
}

SecBuffer* FindBuffer(PSecBufferDesc desc, ULONG type) {
    if (!desc) return nullptr;
    for (ULONG i = 0; i < desc->cBuffers; ++i)
        if (desc->pBuffers[i].BufferType == type) return &desc->pBuffers[i];
    return nullptr;
}

std::vector<BYTE> Drain(BIO* bio) {
    std::vector<BYTE> out(static_cast<size_t>(BIO_ctrl_pending(bio)));
    if (!out.empty()) BIO_read(bio, out.data(), static_cast<int>(out.size()));
    return out;
}

// The platform's target name for this product is "<tag>.<address>", which is
// no host name: such a name gives neither SNI nor a name check.
bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.find(':') != std::string::npos) return false;
    if (name.size() > 9 && name[8] == '.' && name.find_first_not_of("0123456789ABCDEFabcdef") == 8)
        return false;
    return name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
           std::string::npos;
}

SECURITY_STATUS PutToken(PSecBufferDesc output, ULONG contextReq, std::vector<BYTE> bytes) {
    SecBuffer* token = FindBuffer(output, SECBUFFER_TOKEN);
    if (!token) return bytes.empty() ? SEC_E_OK : SEC_E_INVALID_TOKEN;
    if (contextReq & ISC_REQ_ALLOCATE_MEMORY) {
        token->pvBuffer = nullptr;
        token->cbBuffer = 0;
        if (bytes.empty()) return SEC_E_OK;
        token->pvBuffer = std::malloc(bytes.size());
        if (!token->pvBuffer) return SEC_E_INSUFFICIENT_MEMORY;
    } else if (token->cbBuffer < bytes.size()) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    if (!bytes.empty()) std::memcpy(token->pvBuffer, bytes.data(), bytes.size());
    token->cbBuffer = static_cast<ULONG>(bytes.size());
    return SEC_E_OK;
}

void SetExtra(PSecBufferDesc input, const BYTE* bytes, size_t total, size_t fed) {
    if (!input || input->cBuffers < 2) return;
    SecBuffer& b = input->pBuffers[1];
    if (fed < total) {
        b.BufferType = SECBUFFER_EXTRA;
        b.cbBuffer = static_cast<ULONG>(total - fed);
        b.pvBuffer = const_cast<BYTE*>(bytes + fed);
    } else {
        b.BufferType = SECBUFFER_EMPTY;
        b.cbBuffer = 0;
    }
}

constexpr BYTE kApplicationData = 23;

// Application data read while the renegotiation handshake waits for the
// server's answer; OpenSSL hands it out through SSL_read only.
bool ReadEarlyData(Context& ctx) {
    for (;;) {
        BYTE buf[16384 + 2048];
        int r = SSL_read(ctx.ssl, buf, sizeof buf);
        if (r > 0) {
            ctx.early.insert(ctx.early.end(), buf, buf + r);
            continue;
        }
        int err = SSL_get_error(ctx.ssl, r);
        return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
    }
}

SECURITY_STATUS FailureStatus() {
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(e) == ERR_LIB_SSL &&
        (ERR_GET_REASON(e) == SSL_R_WRONG_VERSION_NUMBER ||
         ERR_GET_REASON(e) == SSL_R_UNEXPECTED_MESSAGE || ERR_GET_REASON(e) >= 1000))
        return SEC_E_ILLEGAL_MESSAGE;
    return SEC_E_INTERNAL_ERROR;
}

// Without manual validation the provider checks the server itself: a chain
// to a root of the system store and, unless switched off, the name.
SECURITY_STATUS AutomaticValidation(Context& ctx) {
    if (ctx.cred->flags & SCH_CRED_MANUAL_CRED_VALIDATION) return SEC_E_OK;
    X509* leaf = SSL_get0_peer_certificate(ctx.ssl);
    if (!leaf) return SEC_E_CERT_UNKNOWN;
    unsigned char* p = nullptr;
    int n = i2d_X509(leaf, &p);
    PCCERT_CONTEXT cert =
        n > 0 ? CertCreateCertificateContext(1, p, static_cast<DWORD>(n)) : nullptr;
    OPENSSL_free(p);
    if (!cert) return SEC_E_CERT_UNKNOWN;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para{sizeof(CERT_CHAIN_PARA), {}};
    SECURITY_STATUS s = SEC_E_OK;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain))
        s = SEC_E_CERT_UNKNOWN;
    else if (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID)
        s = SEC_E_CERT_EXPIRED;
    else if (chain->TrustStatus.dwErrorStatus)
        s = SEC_E_UNTRUSTED_ROOT;
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(cert);
    if (s == SEC_E_OK && !(ctx.cred->flags & SCH_CRED_NO_SERVERNAME_CHECK) && !ctx.host.empty() &&
        X509_check_host(leaf, ctx.host.c_str(), ctx.host.size(), 0, nullptr) != 1)
        s = SEC_E_WRONG_PRINCIPAL;
    return s;
}

} // namespace

SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context,
                                           LPWSTR targetName, ULONG contextReq, ULONG /*reserved1*/,
                                           ULONG /*targetDataRep*/, PSecBufferDesc input,
                                           ULONG /*reserved2*/, PCtxtHandle newContext,
                                           PSecBufferDesc output, ULONG* contextAttr,
                                           PTimeStamp expiry) {
    std::shared_ptr<Credential> cred = FindCredential(credential);
    std::shared_ptr<Context> ctx;
    if (context) {
        ctx = FindContext(context);
        if (!ctx) return SEC_E_INVALID_HANDLE;
        if (newContext && newContext != context) *newContext = *context;
    } else {
        if (!cred) return SEC_E_INVALID_HANDLE;
        if (!newContext) return SEC_E_INVALID_HANDLE;
        ctx = std::make_shared<Context>();
        ctx->ssl = SSL_new(ClientTlsContext());
        ctx->rbio = BIO_new(BIO_s_mem());
        ctx->wbio = BIO_new(BIO_s_mem());
        if (!ctx->ssl || !ctx->rbio || !ctx->wbio) {
            BIO_free(ctx->rbio);
            BIO_free(ctx->wbio);
            return SEC_E_INSUFFICIENT_MEMORY;
        }
        BIO_set_mem_eof_return(ctx->rbio, -1);
        SSL_set_bio(ctx->ssl, ctx->rbio, ctx->wbio);
        SSL_set_ex_data(ctx->ssl, ContextIndex(), ctx.get());
        SSL_set_connect_state(ctx->ssl);
        std::string target = targetName ? ce::Utf16ToUtf8(targetName) : std::string();
        if (IsHostName(target)) {
            ctx->host = target;
            SSL_set_tlsext_host_name(ctx->ssl, target.c_str());
        }
        PutContext(ctx, newContext);
    }
    if (contextAttr)
        *contextAttr = contextReq & ISC_REQ_ALLOCATE_MEMORY ? ISC_RET_ALLOCATED_MEMORY : 0;
    if (expiry) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (cred) ctx->cred = cred; // new credentials after a certificate request
    if (!ctx->cred) return SEC_E_INVALID_HANDLE;

    if (ctx->shutdownPending) {
        ctx->shutdownPending = false;
        ctx->closed = true;
        SSL_shutdown(ctx->ssl);
        return PutToken(output, contextReq, Drain(ctx->wbio));
    }

    SecBuffer* in = FindBuffer(input, SECBUFFER_TOKEN);
    const BYTE* bytes = in && in->pvBuffer ? static_cast<const BYTE*>(in->pvBuffer) : nullptr;
    size_t total = bytes ? in->cbBuffer : 0;
    size_t fed = 0;
    if (!ctx->replay.empty() && total >= ctx->replay.size() &&
        std::memcmp(bytes, ctx->replay.data(), ctx->replay.size()) == 0)
        fed = ctx->replay.size();
    ctx->replay.clear();

    SECURITY_STATUS status;
    for (;;) {
        int r = SSL_do_handshake(ctx->ssl);
        if (r == 1) {
            status = SEC_E_OK;
            break;
        }
        int err = SSL_get_error(ctx->ssl, r);
        if (err == SSL_ERROR_WANT_X509_LOOKUP) {
            status = SEC_I_INCOMPLETE_CREDENTIALS;
            break;
        }
        if (err == SSL_ERROR_WANT_READ) {
            size_t len = bytes ? RecordLength(bytes + fed, total - fed) : 0;
            if (len && ctx->renegotiating && bytes[fed] == kApplicationData) {
                // The server may still send data before it sees the new
                // ClientHello; it is kept for the next DecryptMessage.
                BIO_write(ctx->rbio, bytes + fed, static_cast<int>(len));
                fed += len;
                if (!ReadEarlyData(*ctx)) {
                    status = FailureStatus();
                    break;
                }
                continue;
            }
            if (len) {
                BIO_write(ctx->rbio, bytes + fed, static_cast<int>(len));
                fed += len;
                continue;
            }
            status = (total > fed && fed == 0) ? SEC_E_INCOMPLETE_MESSAGE : SEC_I_CONTINUE_NEEDED;
            break;
        }
        status = FailureStatus();
        break;
    }
    std::vector<BYTE> token = Drain(ctx->wbio);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (SecBuffer* missing = input && input->cBuffers > 1 ? &input->pBuffers[1] : nullptr) {
            missing->BufferType = SECBUFFER_MISSING;
            missing->cbBuffer = 0;
        }
        return status;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The same input comes again with the new credentials.
        ctx->replay.assign(bytes, bytes + fed);
        SECURITY_STATUS put = PutToken(output, contextReq, std::move(token));
        return put == SEC_E_OK ? status : put;
    }
    if (status == SEC_E_OK) {
        ctx->established = true;
        ctx->renegotiating = false;
        SECURITY_STATUS check = AutomaticValidation(*ctx);
        if (check != SEC_E_OK) return check;
    }
    SECURITY_STATUS put = PutToken(output, contextReq, std::move(token));
    if (put != SEC_E_OK) return put;
    if (status >= 0) SetExtra(input, bytes, total, fed);
    return status;
}

SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG /*qop*/, PSecBufferDesc message,
                               ULONG /*sequence*/) {
    auto ctx = FindContext(context);
    if (!ctx) return SEC_E_INVALID_HANDLE;
    SecBuffer* header = FindBuffer(message, SECBUFFER_STREAM_HEADER);
    SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
    SecBuffer* trailer = FindBuffer(message, SECBUFFER_STREAM_TRAILER);
    if (!header || !data || !trailer || data->cbBuffer > 16384) return SEC_E_INVALID_TOKEN;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (!ctx->established || ctx->closed) return SEC_E_CONTEXT_EXPIRED;
    if (data->cbBuffer == 0) {
        header->cbBuffer = trailer->cbBuffer = 0;
        return SEC_E_OK;
    }
    int w = SSL_write(ctx->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer));
    if (w != static_cast<int>(data->cbBuffer)) {
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    std::vector<BYTE> record = Drain(ctx->wbio);
    size_t h = 5, d = data->cbBuffer;
    if (record.size() < h + d || record.size() - h - d > trailer->cbBuffer || header->cbBuffer < h)
        return SEC_E_BUFFER_TOO_SMALL;
    std::memcpy(header->pvBuffer, record.data(), h);
    std::memcpy(data->pvBuffer, record.data() + h, d);
    if (record.size() > h + d)
        std::memcpy(trailer->pvBuffer, record.data() + h + d, record.size() - h - d);
    header->cbBuffer = static_cast<ULONG>(h);
    trailer->cbBuffer = static_cast<ULONG>(record.size() - h - d);
    return SEC_E_OK;
}

// One record per call, decrypted in place: header, data, trailer, and the
// bytes after the record as EXTRA. A record without application data (a
// warning, a ticket) still yields a DATA buffer of length 0.
SECURITY_STATUS DecryptMessage(PCtxtHandle context, PSecBufferDesc message, ULONG /*sequence*/,
                               ULONG* qop) {
    if (qop) *qop = 0;
    auto ctx = FindContext(context);
    if (!ctx) return SEC_E_INVALID_HANDLE;
    if (!message || message->cBuffers < 4) return SEC_E_INVALID_TOKEN;
    SecBuffer* in = FindBuffer(message, SECBUFFER_DATA);
    if (!in || (!in->pvBuffer && in->cbBuffer)) return SEC_E_INVALID_TOKEN;
    auto* bytes = static_cast<BYTE*>(in->pvBuffer);
    size_t total = in->cbBuffer;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (!ctx->established) return SEC_E_INVALID_HANDLE;
    if (!ctx->early.empty()) {
        // Data that came during a renegotiation goes first, from the
        // context's own memory (valid until the next call); the input stays.
        ctx->delivered.swap(ctx->early);
        ctx->early.clear();
        SecBuffer* b = message->pBuffers;
        b[0] = {0, SECBUFFER_STREAM_HEADER, bytes};
        b[1] = {static_cast<ULONG>(ctx->delivered.size()), SECBUFFER_DATA, ctx->delivered.data()};
        b[2] = {0, SECBUFFER_STREAM_TRAILER, bytes};
        b[3] = total ? SecBuffer{static_cast<ULONG>(total), SECBUFFER_EXTRA, bytes}
                     : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
        return SEC_E_OK;
    }
    size_t len = RecordLength(bytes, total);
    if (!len) {
        for (ULONG i = 0; i < message->cBuffers; ++i)
            if (message->pBuffers[i].BufferType == SECBUFFER_EMPTY) {
                message->pBuffers[i].BufferType = SECBUFFER_MISSING;
                message->pBuffers[i].cbBuffer = static_cast<ULONG>(
                    total < 5 ? 5 - total : 5 + (size_t(bytes[3]) << 8 | bytes[4]) - total);
                break;
            }
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    BIO_write(ctx->rbio, bytes, static_cast<int>(len));
    // The record is in the BIO now, so its plain text goes straight to where
    // its cipher text stood, after the header; it is never longer (no
    // compression). A read past that room finds nothing, or fails the call.
    BYTE* plain = bytes + 5;
    size_t room = len - 5, got = 0;
    bool closed = false;
    for (;;) {
        BYTE probe[1];
        int r = room > got ? SSL_read(ctx->ssl, plain + got, static_cast<int>(room - got))
                           : SSL_read(ctx->ssl, probe, sizeof probe);
        if (r > 0) {
            if (room == got) return SEC_E_INTERNAL_ERROR;
            got += static_cast<size_t>(r);
            continue;
        }
        int err = SSL_get_error(ctx->ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_X509_LOOKUP) break;
        if (err == SSL_ERROR_ZERO_RETURN) {
            closed = true;
            break;
        }
        ERR_clear_error();
        return SEC_E_DECRYPT_FAILURE;
    }
    SecBuffer* b = message->pBuffers;
    size_t extra = total - len;
    b[0] = {5, SECBUFFER_STREAM_HEADER, bytes};
    b[1] = {static_cast<ULONG>(got), SECBUFFER_DATA, plain};
    b[2] = {static_cast<ULONG>(room - got), SECBUFFER_STREAM_TRAILER, plain + got};
    b[3] = extra ? SecBuffer{static_cast<ULONG>(extra), SECBUFFER_EXTRA, bytes + len}
                 : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    if (closed) {
        ctx->closed = true;
        return SEC_I_CONTEXT_EXPIRED;
    }
    // A HelloRequest makes OpenSSL start the new handshake at once; its first
    // token waits in the output for the next InitializeSecurityContext.
    if (SSL_in_init(ctx->ssl)) {
        ctx->established = false;
        ctx->renegotiating = true;
        return SEC_I_RENEGOTIATE;
    }
    return SEC_E_OK;
}
