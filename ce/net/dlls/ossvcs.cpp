// "ossvcs.dll": the radio list and switch by ordinal (ce/net/radio_service.cpp).
#include "ce/net/dlls/forward.h"
#include "ce/net/radio.h"

DLL_ATTACH

DLL_FORWARD("ossvcs.dll", ordinal_276, PFN_GetWirelessDevices, E_NOTIMPL,
            (RDD * *devices, DWORD flags)->HRESULT, (devices, flags))
DLL_FORWARD("ossvcs.dll", ordinal_273, PFN_ChangeRadioState, E_NOTIMPL,
            (RDD * device, DWORD state, DWORD save)->HRESULT, (device, state, save))
DLL_FORWARD("ossvcs.dll", ordinal_280, PFN_FreeDeviceList, E_NOTIMPL, (RDD * devices)->HRESULT,
            (devices))
