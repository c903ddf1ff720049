// "wlanapiwzc.dll": the maker's adapter switch (ce/net/radio_service.cpp).
#include "ce/net/dlls/forward.h"
#include "ce/net/radio.h"

DLL_ATTACH

DLL_FORWARD("wlanapiwzc.dll", GWlanAdapterEnable, PFN_GWlanAdapterEnable, FALSE,
            (LPCWSTR adapter, BOOL enable)->BOOL, (adapter, enable))
DLL_FORWARD("wlanapiwzc.dll", GWlanAdapterIsEnabled, PFN_GWlanAdapterIsEnabled, FALSE,
            (LPCWSTR adapter, BOOL* enabled)->BOOL, (adapter, enabled))
