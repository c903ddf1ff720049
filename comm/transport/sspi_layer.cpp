// The process-wide "secur32.dll" reference and the SSPI wrappers.
#include "comm/transport/sspi_layer.h"

namespace {

LONG volatile g_nSspiUsers = 0;
HMODULE g_hSecur32 = nullptr;
PSecurityFunctionTableW g_pTable = nullptr;
CRITICAL_SECTION g_csSspi;

} // namespace

void SspiAddRef() {
    EnterCriticalSection(&g_csSspi);
    if (InterlockedIncrement(&g_nSspiUsers) <= 1 && !g_hSecur32) {
        g_hSecur32 = LoadLibrary(u"secur32.dll");
        auto init = g_hSecur32 ? reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
                                     GetProcAddress(g_hSecur32, u"InitSecurityInterfaceW"))
                               : nullptr;
        g_pTable = init ? init() : nullptr;
        if (!g_pTable && g_hSecur32) {
            FreeLibrary(g_hSecur32);
            g_hSecur32 = nullptr;
        }
    }
    LeaveCriticalSection(&g_csSspi);
}

void SspiRelease() {
    EnterCriticalSection(&g_csSspi);
    if (InterlockedDecrement(&g_nSspiUsers) <= 0) {
        g_pTable = nullptr;
        if (g_hSecur32) FreeLibrary(g_hSecur32);
        g_hSecur32 = nullptr;
    }
    LeaveCriticalSection(&g_csSspi);
}

void SspiFreeCredentialsAndRelease(CredHandle* credentials) {
    SspiFreeCredentials(credentials);
    SspiRelease();
}

void SspiContextRelease(SspiContext* context) {
    SspiDeleteContext(context);
    SspiRelease();
}

PSecurityFunctionTableW SspiTable() {
    return g_pTable;
}

SECURITY_STATUS SspiAcquireCredentials(CredHandle* handle, ULONG direction, void* authData) {
    SspiFreeCredentials(handle);
    PSecurityFunctionTableW t = SspiTable();
    if (!t || !t->AcquireCredentialsHandleW) return E_NOTIMPL;
    TimeStamp expiry;
    return t->AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(UNISP_NAME_W), direction,
                                        nullptr, authData, nullptr, nullptr, handle, &expiry);
}

SECURITY_STATUS SspiAcquireSchannelCredentials(CredHandle* handle, ULONG direction,
                                               PCCERT_CONTEXT certificate, DWORD flags,
                                               HCERTSTORE rootStore) {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    if (certificate) {
        cred.cCreds = 1;
        cred.paCred = &certificate;
        cred.hRootStore = rootStore;
    }
    cred.dwFlags = flags;
    return SspiAcquireCredentials(handle, direction, &cred);
}

SECURITY_STATUS SspiFreeCredentials(CredHandle* handle) {
    SECURITY_STATUS s = SEC_E_OK;
    if (SspiHandleValid(*handle)) {
        PSecurityFunctionTableW t = SspiTable();
        s = t && t->FreeCredentialsHandle ? t->FreeCredentialsHandle(handle) : E_NOTIMPL;
    }
    SspiInvalidate(*handle);
    return s;
}

SECURITY_STATUS SspiDeleteContext(SspiContext* context) {
    SECURITY_STATUS s = SEC_E_OK;
    if (context->Valid()) {
        PSecurityFunctionTableW t = SspiTable();
        s = t && t->DeleteSecurityContext ? t->DeleteSecurityContext(&context->handle) : E_NOTIMPL;
    }
    SspiInvalidate(context->handle);
    context->isNew = true;
    return s;
}

SECURITY_STATUS SspiStep(SspiContext* context, PSecBufferDesc output, CredHandle* credentials,
                         ULONG requestFlags, PSecBufferDesc input, ULONG* attributes,
                         LPCWSTR target) {
    if (!context->Valid()) context->isNew = true;
    PSecurityFunctionTableW t = SspiTable();
    if (!t) return E_NOTIMPL;
    TimeStamp expiry;
    PCtxtHandle existing = context->isNew ? nullptr : &context->handle;
    SECURITY_STATUS s;
    if (!context->serverSide) {
        if (!t->InitializeSecurityContextW) return E_NOTIMPL;
        s = t->InitializeSecurityContextW(credentials, existing, const_cast<LPWSTR>(target),
                                          requestFlags, 0, SECURITY_NATIVE_DREP, input, 0,
                                          &context->handle, output, attributes, &expiry);
    } else {
        if (!t->AcceptSecurityContext) return E_NOTIMPL;
        s = t->AcceptSecurityContext(credentials, existing, input, requestFlags,
                                     SECURITY_NATIVE_DREP, &context->handle, output, attributes,
                                     &expiry);
    }
    if (s < 0) return s;
    context->isNew = false;
    if (s == SEC_I_COMPLETE_NEEDED || s == SEC_I_COMPLETE_AND_CONTINUE)
        return t->CompleteAuthToken ? t->CompleteAuthToken(&context->handle, output) : E_NOTIMPL;
    return s;
}

SECURITY_STATUS SspiQuery(SspiContext* context, ULONG attribute, void* buffer) {
    PSecurityFunctionTableW t = SspiTable();
    if (!t || !t->QueryContextAttributesW) return E_NOTIMPL;
    return t->QueryContextAttributesW(&context->handle, attribute, buffer);
}

SECURITY_STATUS SspiFreeBuffer(void* buffer) {
    PSecurityFunctionTableW t = SspiTable();
    if (!t || !t->FreeContextBuffer) return E_NOTIMPL;
    return t->FreeContextBuffer(buffer);
}
