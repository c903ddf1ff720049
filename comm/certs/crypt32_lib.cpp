// The process-wide reference on "crypt32.dll".
#include "comm/certs/crypt32_lib.h"

namespace {

LONG volatile g_nCrypt32Users = 0;
HMODULE volatile g_hCrypt32 = nullptr;
CRITICAL_SECTION g_csCrypt32;

} // namespace

HRESULT HResultFromLastError() {
    LONG e = static_cast<LONG>(GetLastError());
    if (e == 0) return E_FAIL;
    if (e > 0) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
    return e;
}

CCrypt32Lib::CCrypt32Lib() {
    EnterCriticalSection(&g_csCrypt32);
    if (InterlockedIncrement(&g_nCrypt32Users) <= 1 && !g_hCrypt32)
        g_hCrypt32 = LoadLibrary(u"crypt32.dll");
    if (g_hCrypt32)
        m_bCounted = true;
    else
        InterlockedDecrement(&g_nCrypt32Users);
    LeaveCriticalSection(&g_csCrypt32);
}

CCrypt32Lib::~CCrypt32Lib() {
    if (!m_bCounted) return;
    EnterCriticalSection(&g_csCrypt32);
    if (InterlockedDecrement(&g_nCrypt32Users) <= 0 && g_hCrypt32) {
        FreeLibrary(g_hCrypt32);
        g_hCrypt32 = nullptr;
    }
    LeaveCriticalSection(&g_csCrypt32);
}

FARPROC CCrypt32Lib::Proc(LPCWSTR name) {
    HMODULE h = g_hCrypt32;
    if (!h) return nullptr;
    return GetProcAddress(h, name);
}
