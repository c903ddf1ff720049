// IP Helper ("iphlpapi.dll"), a built-in library of the stand-in: the
// device's adapters from profile.ini, or the host's own when the profile says
// so (docs/device-root-adapters.md). The program looks the functions up by
// name; the declarations give their types.
#pragma once

#include "ce/runtime/types.h"

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NO_DATA 232L

struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};

// The stand-in's layout; records are chained inside the caller's buffer.
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

// ERROR_BUFFER_OVERFLOW with the size needed when the buffer is null or too
// small; ERROR_NO_DATA when the device has no adapter.
using PFN_GetAdaptersInfo = DWORD (*)(PIP_ADAPTER_INFO adapters, ULONG* size);
using PFN_GetNumberOfInterfaces = DWORD (*)(DWORD* count);
// Served as ERROR_NOT_SUPPORTED: present, never used for answers.
using PFN_GetInterfaceInfo = DWORD (*)(void* table, ULONG* size);
using PFN_IpReleaseAddress = DWORD (*)(void* adapter);
