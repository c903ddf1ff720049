// "\windows\wzcsapi.dll": Wireless Zero Config (ce/net/wzc_service.cpp).
#include "ce/net/dlls/forward.h"
#include "ce/net/wzc.h"

DLL_ATTACH

#define WZC "wzcsapi.dll"
DLL_FORWARD(WZC, WZCEnumInterfaces, PFN_WZCEnumInterfaces, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, PINTFS_KEY_TABLE t)->DWORD, (s, t))
DLL_FORWARD(WZC, WZCQueryInterface, PFN_WZCQueryInterface, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, DWORD in, PINTF_ENTRY e, LPDWORD out)->DWORD, (s, in, e, out))
DLL_FORWARD(WZC, WZCSetInterface, PFN_WZCSetInterface, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, DWORD in, PINTF_ENTRY e, LPDWORD out)->DWORD, (s, in, e, out))
DLL_FORWARD(WZC, WZCPassword2Key, PFN_WZCPassword2Key, DWORD(ERROR_NOT_SUPPORTED),
            (PWZC_WLAN_CONFIG c, LPCSTR p)->DWORD, (c, p))
DLL_FORWARD(WZC, WZCQueryContext, PFN_WZCQueryContext, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, DWORD in, PVOID c, LPDWORD out)->DWORD, (s, in, c, out))
DLL_FORWARD(WZC, WZCRefreshInterface, PFN_WZCRefreshInterface, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, DWORD in, PINTF_ENTRY e, LPDWORD out)->DWORD, (s, in, e, out))
DLL_FORWARD(WZC, WZCSetContext, PFN_WZCSetContext, DWORD(ERROR_NOT_SUPPORTED),
            (LPWSTR s, DWORD in, PVOID c, LPDWORD out)->DWORD, (s, in, c, out))

extern "C" __attribute__((visibility("default"))) void WZCDeleteIntfObj(PINTF_ENTRY e) {
    if (auto f = dll::Service<PFN_WZCDeleteIntfObj>(WZC, "WZCDeleteIntfObj")) f(e);
}
