// The radio-management functions of "ossvcs.dll" (by ordinal) and the maker
// adapter library "wlanapiwzc.dll". See docs/device-root-wifi.md.
#pragma once

#include "ce/runtime/types.h"

#define OSSVCS_GET_WIRELESS_DEVICES 276
#define OSSVCS_CHANGE_RADIO_STATE 273
#define OSSVCS_FREE_DEVICE_LIST 280

// Radio device types.
#define RADIODEVICES_MANAGED 1 // Wi-Fi
#define RADIODEVICES_PHONE 2
#define RADIODEVICES_BLUETOOTH 3

#define RADIODEVICES_DONT_SAVE 0
#define RADIODEVICES_PRE_SAVE 1

// One radio of the device's list (the program reads state, type and next).
struct RDD {
    RDD* pNext;
    LPWSTR pszDeviceName;
    LPWSTR pszDisplayName;
    DWORD dwState;
    DWORD dwDesired;
    DWORD DeviceType;
};

// Ordinal 276: the list (freed with ordinal 280); 273: one radio's new state.
using PFN_GetWirelessDevices = HRESULT (*)(RDD** devices, DWORD flags);
using PFN_ChangeRadioState = HRESULT (*)(RDD* device, DWORD state, DWORD saveAction);
using PFN_FreeDeviceList = HRESULT (*)(RDD* devices);

using PFN_GWlanAdapterEnable = BOOL (*)(LPCWSTR adapter, BOOL enable);
using PFN_GWlanAdapterIsEnabled = BOOL (*)(LPCWSTR adapter, BOOL* enabled);
