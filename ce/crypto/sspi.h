// SSPI with the Schannel provider, over OpenSSL with memory BIOs: client
// credentials and handshake tokens, stream encryption one record at a time,
// renegotiation and shutdown. "secur32.dll" is built in; the product reaches
// the calls through InitSecurityInterfaceW's table. TLS 1.2 only.
// See docs/device-root-security.md.
#pragma once

#include "ce/crypto/cryptoapi.h"

using SECURITY_STATUS = LONG;

struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PSecHandle = SecHandle*;
using PCredHandle = CredHandle*;
using PCtxtHandle = CtxtHandle*;
using TimeStamp = LARGE_INTEGER;
using PTimeStamp = TimeStamp*;

struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};
using PSecBuffer = SecBuffer*;

struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

#define SECBUFFER_VERSION 0
#define SECBUFFER_EMPTY 0
#define SECBUFFER_DATA 1
#define SECBUFFER_TOKEN 2
#define SECBUFFER_PKG_PARAMS 3
#define SECBUFFER_MISSING 4
#define SECBUFFER_EXTRA 5
#define SECBUFFER_STREAM_TRAILER 6
#define SECBUFFER_STREAM_HEADER 7
#define SECBUFFER_ALERT 17

#define SECPKG_CRED_INBOUND 0x00000001
#define SECPKG_CRED_OUTBOUND 0x00000002
#define SECURITY_NATIVE_DREP 0x00000010

#define ISC_REQ_REPLAY_DETECT 0x00000004
#define ISC_REQ_SEQUENCE_DETECT 0x00000008
#define ISC_REQ_CONFIDENTIALITY 0x00000010
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100
#define ISC_REQ_EXTENDED_ERROR 0x00004000
#define ISC_REQ_STREAM 0x00008000
#define ISC_REQ_MANUAL_CRED_VALIDATION 0x00080000
#define ISC_RET_ALLOCATED_MEMORY 0x00000100

#define ASC_REQ_MUTUAL_AUTH 0x00000002
#define ASC_REQ_REPLAY_DETECT 0x00000004
#define ASC_REQ_SEQUENCE_DETECT 0x00000008
#define ASC_REQ_CONFIDENTIALITY 0x00000010
#define ASC_REQ_ALLOCATE_MEMORY 0x00000100
#define ASC_REQ_EXTENDED_ERROR 0x00008000
#define ASC_REQ_STREAM 0x00010000

#define SECPKG_ATTR_STREAM_SIZES 4
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53
#define SECPKG_ATTR_ISSUER_LIST_EX 0x59
#define SECPKG_ATTR_CONNECTION_INFO 0x5a

#define UNISP_NAME_W u"Microsoft Unified Security Protocol Provider"
#define SCHANNEL_CRED_VERSION 4
#define SCH_CRED_NO_SYSTEM_MAPPER 0x00000002
#define SCH_CRED_NO_SERVERNAME_CHECK 0x00000004
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010
#define SCHANNEL_SHUTDOWN 1

#define SP_PROT_TLS1_2_CLIENT 0x00000800
#define SP_PROT_TLS1_2_SERVER 0x00000400

#define CALG_AES_128 0x0000660e
#define CALG_AES_256 0x00006610
#define CALG_SHA_384 0x0000800d
#define CALG_CHACHA20 0x00006613
#define CALG_ECDHE 0x0000ae06
#define CALG_DH_EPHEM 0x0000aa02

#define SEC_E_OK 0
#define SEC_I_CONTINUE_NEEDED static_cast<SECURITY_STATUS>(0x00090312)
#define SEC_I_COMPLETE_NEEDED static_cast<SECURITY_STATUS>(0x00090313)
#define SEC_I_COMPLETE_AND_CONTINUE static_cast<SECURITY_STATUS>(0x00090314)
#define SEC_I_CONTEXT_EXPIRED static_cast<SECURITY_STATUS>(0x00090317)
#define SEC_I_INCOMPLETE_CREDENTIALS static_cast<SECURITY_STATUS>(0x00090320)
#define SEC_I_RENEGOTIATE static_cast<SECURITY_STATUS>(0x00090321)
#define SEC_E_INSUFFICIENT_MEMORY static_cast<SECURITY_STATUS>(0x80090300)
#define SEC_E_INVALID_HANDLE static_cast<SECURITY_STATUS>(0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION static_cast<SECURITY_STATUS>(0x80090302)
#define SEC_E_TARGET_UNKNOWN static_cast<SECURITY_STATUS>(0x80090303)
#define SEC_E_INTERNAL_ERROR static_cast<SECURITY_STATUS>(0x80090304)
#define SEC_E_SECPKG_NOT_FOUND static_cast<SECURITY_STATUS>(0x80090305)
#define SEC_E_INVALID_TOKEN static_cast<SECURITY_STATUS>(0x80090308)
#define SEC_E_MESSAGE_ALTERED static_cast<SECURITY_STATUS>(0x8009030F)
#define SEC_E_NO_CREDENTIALS static_cast<SECURITY_STATUS>(0x8009030E)
#define SEC_E_CONTEXT_EXPIRED static_cast<SECURITY_STATUS>(0x80090317)
#define SEC_E_INCOMPLETE_MESSAGE static_cast<SECURITY_STATUS>(0x80090318)
#define SEC_E_BUFFER_TOO_SMALL static_cast<SECURITY_STATUS>(0x80090321)
#define SEC_E_WRONG_PRINCIPAL static_cast<SECURITY_STATUS>(0x80090322)
#define SEC_E_UNTRUSTED_ROOT static_cast<SECURITY_STATUS>(0x80090325)
#define SEC_E_ILLEGAL_MESSAGE static_cast<SECURITY_STATUS>(0x80090326)
#define SEC_E_CERT_UNKNOWN static_cast<SECURITY_STATUS>(0x80090327)
#define SEC_E_CERT_EXPIRED static_cast<SECURITY_STATUS>(0x80090328)
#define SEC_E_DECRYPT_FAILURE static_cast<SECURITY_STATUS>(0x80090330)

struct SCHANNEL_CRED {
    DWORD dwVersion;
    DWORD cCreds;
    PCCERT_CONTEXT* paCred;
    HCERTSTORE hRootStore;
    DWORD cMappers;
    void** aphMappers;
    DWORD cSupportedAlgs;
    ALG_ID* palgSupportedAlgs;
    DWORD grbitEnabledProtocols;
    DWORD dwMinimumCipherStrength;
    DWORD dwMaximumCipherStrength;
    DWORD dwSessionLifespan;
    DWORD dwFlags;
    DWORD dwCredFormat;
};

struct SecPkgContext_StreamSizes {
    ULONG cbHeader;
    ULONG cbTrailer;
    ULONG cbMaximumMessage;
    ULONG cBuffers;
    ULONG cbBlockSize;
};

struct SecPkgContext_IssuerListInfoEx {
    PCERT_NAME_BLOB aIssuers;
    DWORD cIssuers;
};

struct SecPkgContext_ConnectionInfo {
    DWORD dwProtocol;
    ALG_ID aiCipher;
    DWORD dwCipherStrength;
    ALG_ID aiHash;
    DWORD dwHashStrength;
    ALG_ID aiExch;
    DWORD dwExchStrength;
};

SECURITY_STATUS AcquireCredentialsHandleW(LPWSTR principal, LPWSTR package, ULONG credentialUse,
                                          void* logonId, void* authData, void* getKeyFn,
                                          void* getKeyArgument, PCredHandle credential,
                                          PTimeStamp expiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential);
SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context,
                                           LPWSTR targetName, ULONG contextReq, ULONG reserved1,
                                           ULONG targetDataRep, PSecBufferDesc input,
                                           ULONG reserved2, PCtxtHandle newContext,
                                           PSecBufferDesc output, ULONG* contextAttr,
                                           PTimeStamp expiry);
SECURITY_STATUS AcceptSecurityContext(PCredHandle credential, PCtxtHandle context,
                                      PSecBufferDesc input, ULONG contextReq, ULONG targetDataRep,
                                      PCtxtHandle newContext, PSecBufferDesc output,
                                      ULONG* contextAttr, PTimeStamp expiry);
SECURITY_STATUS CompleteAuthToken(PCtxtHandle context, PSecBufferDesc token);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context);
SECURITY_STATUS ApplyControlToken(PCtxtHandle context, PSecBufferDesc input);
SECURITY_STATUS QueryContextAttributesW(PCtxtHandle context, ULONG attribute, void* buffer);
SECURITY_STATUS FreeContextBuffer(void* buffer);
SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG qop, PSecBufferDesc message,
                               ULONG sequence);
SECURITY_STATUS DecryptMessage(PCtxtHandle context, PSecBufferDesc message, ULONG sequence,
                               ULONG* qop);

using ACQUIRE_CREDENTIALS_HANDLE_FN_W = decltype(&AcquireCredentialsHandleW);
using FREE_CREDENTIALS_HANDLE_FN = decltype(&FreeCredentialsHandle);
using INITIALIZE_SECURITY_CONTEXT_FN_W = decltype(&InitializeSecurityContextW);
using ACCEPT_SECURITY_CONTEXT_FN = decltype(&AcceptSecurityContext);
using COMPLETE_AUTH_TOKEN_FN = decltype(&CompleteAuthToken);
using DELETE_SECURITY_CONTEXT_FN = decltype(&DeleteSecurityContext);
using APPLY_CONTROL_TOKEN_FN = decltype(&ApplyControlToken);
using QUERY_CONTEXT_ATTRIBUTES_FN_W = decltype(&QueryContextAttributesW);
using FREE_CONTEXT_BUFFER_FN = decltype(&FreeContextBuffer);
using ENCRYPT_MESSAGE_FN = decltype(&EncryptMessage);
using DECRYPT_MESSAGE_FN = decltype(&DecryptMessage);

// The provider's table; slots the product never calls are left null.
struct SecurityFunctionTableW {
    ULONG dwVersion;
    void* EnumerateSecurityPackagesW;
    void* QueryCredentialsAttributesW;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    void* Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
    ACCEPT_SECURITY_CONTEXT_FN AcceptSecurityContext;
    COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    APPLY_CONTROL_TOKEN_FN ApplyControlToken;
    QUERY_CONTEXT_ATTRIBUTES_FN_W QueryContextAttributesW;
    void* ImpersonateSecurityContext;
    void* RevertSecurityContext;
    void* MakeSignature;
    void* VerifySignature;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    void* QuerySecurityPackageInfoW;
    ENCRYPT_MESSAGE_FN Reserved3; // the older seal entry
    DECRYPT_MESSAGE_FN Reserved4; // the older unseal entry
    void* ExportSecurityContext;
    void* ImportSecurityContextW;
    void* AddCredentialsW;
    void* Reserved8;
    void* QuerySecurityContextToken;
    ENCRYPT_MESSAGE_FN EncryptMessage;
    DECRYPT_MESSAGE_FN DecryptMessage;
};
using PSecurityFunctionTableW = SecurityFunctionTableW*;
using INIT_SECURITY_INTERFACE_W = PSecurityFunctionTableW (*)();

PSecurityFunctionTableW InitSecurityInterfaceW();

namespace ce {
// Makes "secur32.dll" loadable with InitSecurityInterfaceW as its export.
bool RegisterSecur32Exports();
inline const bool kSecur32Registered = RegisterSecur32Exports();
} // namespace ce
