// The SSPI layer: "secur32.dll" loaded while any TLS socket lives, its
// Schannel function table, and thin wrappers of the calls the sockets make.
// Each returns E_NOTIMPL when the table or the entry it needs is missing.
#pragma once

#include "ce/ce.h"

struct SspiContext {
    CtxtHandle handle{static_cast<ULONG_PTR>(-1), static_cast<ULONG_PTR>(-1)};
    bool serverSide = false;
    bool isNew = true; // no context yet: a step passes none
    bool Valid() const {
        return handle.dwLower != static_cast<ULONG_PTR>(-1) ||
               handle.dwUpper != static_cast<ULONG_PTR>(-1);
    }
};

inline bool SspiHandleValid(const CredHandle& h) {
    return h.dwLower != static_cast<ULONG_PTR>(-1) || h.dwUpper != static_cast<ULONG_PTR>(-1);
}
inline void SspiInvalidate(CredHandle& h) {
    h.dwLower = h.dwUpper = static_cast<ULONG_PTR>(-1);
}

// Reference counting of the library: one per TLS socket or secure channel.
void SspiAddRef();
void SspiRelease();
void SspiFreeCredentialsAndRelease(CredHandle* credentials);
void SspiContextRelease(SspiContext* context);
// Null when the library is missing.
PSecurityFunctionTableW SspiTable();

SECURITY_STATUS SspiAcquireCredentials(CredHandle* handle, ULONG direction, void* authData);
SECURITY_STATUS SspiAcquireSchannelCredentials(CredHandle* handle, ULONG direction,
                                               PCCERT_CONTEXT certificate, DWORD flags,
                                               HCERTSTORE rootStore);
SECURITY_STATUS SspiFreeCredentials(CredHandle* handle);
SECURITY_STATUS SspiDeleteContext(SspiContext* context);
SECURITY_STATUS SspiStep(SspiContext* context, PSecBufferDesc output, CredHandle* credentials,
                         ULONG requestFlags, PSecBufferDesc input, ULONG* attributes,
                         LPCWSTR target);
SECURITY_STATUS SspiQuery(SspiContext* context, ULONG attribute, void* buffer);
SECURITY_STATUS SspiFreeBuffer(void* buffer);
