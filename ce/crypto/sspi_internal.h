// Credentials and contexts of the Schannel stand-in.
#pragma once

#include "ce/crypto/sspi.h"

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::sspi {

struct Credential {
    ULONG use = 0;
    DWORD flags = 0;
    PCCERT_CONTEXT cert = nullptr; // with its private key, or none
    EVP_PKEY* key = nullptr;
    ~Credential();
};

struct Context {
    std::mutex lock;
    std::shared_ptr<Credential> cred;
    SSL* ssl = nullptr;
    BIO* rbio = nullptr; // network to TLS
    BIO* wbio = nullptr; // TLS to network
    bool established = false;
    bool certAsked = false; // SEC_I_INCOMPLETE_CREDENTIALS was returned once
    bool shutdownPending = false;
    bool closed = false;
    bool renegotiating = false;             // a HelloRequest started a new handshake
    std::vector<BYTE> early;                // application data that came during it
    std::vector<BYTE> delivered;            // early data handed out by DecryptMessage
    std::string host;                       // for the name check, when one applies
    std::vector<BYTE> replay;               // input consumed before a credentials pause
    std::vector<std::vector<BYTE>> issuers; // DER names the server accepts
    ~Context();
};

std::shared_ptr<Credential> FindCredential(const SecHandle* h);
std::shared_ptr<Context> FindContext(const SecHandle* h);
void PutContext(std::shared_ptr<Context> ctx, SecHandle* h);
SSL_CTX* ClientTlsContext();
int ContextIndex();

} // namespace ce::sspi
