#include "platform/net/wzcsapi_dll.h"

#include "platform/log.h"

WzcEntries g_Wzc = {};

namespace {

constexpr WCHAR kWzcPath[] = u"\\windows\\wzcsapi.dll";
HMODULE g_hWzc = nullptr;

template <typename F> bool Find(F* slot, LPCWSTR name) {
    *slot = reinterpret_cast<F>(GetProcAddress(g_hWzc, name));
    return *slot != nullptr;
}

} // namespace

BOOL CWZCSAPIDLL::IsLoaded() {
    return g_hWzc != nullptr;
}

BOOL CWZCSAPIDLL::Load() {
    if (g_hWzc) return TRUE;
    g_hWzc = LoadLibrary(kWzcPath);
    if (!g_hWzc) {
        LogError(u"CWZCSAPIDLL: Error loading %s Ret=%d", kWzcPath, int(GetLastError()));
        return FALSE;
    }
    bool all = Find(&g_Wzc.WZCEnumInterfaces, u"WZCEnumInterfaces") &&
               Find(&g_Wzc.WZCQueryInterface, u"WZCQueryInterface") &&
               Find(&g_Wzc.WZCSetInterface, u"WZCSetInterface") &&
               Find(&g_Wzc.WZCDeleteIntfObj, u"WZCDeleteIntfObj") &&
               Find(&g_Wzc.WZCPassword2Key, u"WZCPassword2Key") &&
               Find(&g_Wzc.WZCQueryContext, u"WZCQueryContext") &&
               Find(&g_Wzc.WZCRefreshInterface, u"WZCRefreshInterface") &&
               Find(&g_Wzc.WZCSetContext, u"WZCSetContext");
    if (!all) {
        LogError(u"ZC: Error %d finding function", int(GetLastError()));
        Unload();
        return FALSE;
    }
    return TRUE;
}

void CWZCSAPIDLL::Unload() {
    if (g_hWzc) FreeLibrary(g_hWzc);
    g_hWzc = nullptr;
    g_Wzc = {};
}
