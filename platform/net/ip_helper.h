// The device's network adapters through IP Helper ("iphlpapi.dll"): their
// kinds, the primary adapter, the MAC address and the local IP address.
#pragma once

#include "ce/ce.h"

#include <memory>

struct IpHelperEntries {
    PFN_GetAdaptersInfo GetAdaptersInfo;
    PFN_GetNumberOfInterfaces GetNumberOfInterfaces;
    PFN_GetInterfaceInfo GetInterfaceInfo;
    PFN_IpReleaseAddress IpReleaseAddress;
};
extern IpHelperEntries g_IpHelper;

// Once per process; all four entries or none. TRUE when loaded.
BOOL LoadIpHelper();

// The adapter list (IP_ADAPTER_INFO records chained inside the buffer); null
// without IP Helper or adapters.
std::unique_ptr<BYTE[]> GetAdaptersInfoList();

// The ConnStat bits of one adapter.
DWORD GetAdapterConnectionType(const IP_ADAPTER_INFO& adapter);

// The index of the primary adapter (its record copied when asked), -1 when
// no adapter qualifies.
int FindPrimaryAdapter(IP_ADAPTER_INFO* record);

// The wireless adapter's MAC address, else the primary adapter's, as
// "%02X" per byte. FALSE (empty text) when neither exists. 17 characters.
BOOL GetMacAddressString(LPWSTR text);

// buffer: MAX_PATH characters. The text of address (network order), or for
// 0 the first address of this host's name. FALSE when there is none.
BOOL GetLocalIpString(LPWSTR buffer, DWORD address);
