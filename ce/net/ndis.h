// The NDIS user-mode I/O driver "UIO1:": OID queries on the device's
// adapters, answered from profile.ini (docs/device-root-adapters.md).
#pragma once

#include "ce/runtime/types.h"

#include <cstddef>

#define IOCTL_NDISUIO_QUERY_OID_VALUE 0x00120804

#define OID_GEN_MEDIA_IN_USE 0x00010104
#define OID_GEN_PHYSICAL_MEDIUM 0x00010202
#define OID_WWAN_PROBE 0x09010102
#define OID_802_11_BSSID 0x0D010101
#define OID_802_11_SSID 0x0D010102
#define OID_802_11_NETWORK_TYPES_SUPPORTED 0x0D010203
#define OID_802_11_RSSI 0x0D010206
#define OID_802_11_BSSID_LIST 0x0D010217

#define NdisPhysicalMediumWirelessLan 1
#define NdisPhysicalMediumWirelessWan 8
#define NdisPhysicalMediumNative802_11 9
#define NdisPhysicalMediumBluetooth 10
#define NdisPhysicalMedium802_3 14
#define NdisMediumWirelessWan 9
#define NdisMediumNative802_11 16

// The query buffer, the same in and out: the OID, the adapter's name (a
// pointer of this process) and the answer's data.
struct NDISUIO_QUERY_OID {
    DWORD Oid;
    WCHAR* ptcDeviceName;
    BYTE Data[sizeof(DWORD)];
};
constexpr DWORD kNdisQueryHeader = DWORD(offsetof(NDISUIO_QUERY_OID, Data));

struct NDIS_802_11_SSID {
    ULONG SsidLength;
    UCHAR Ssid[32];
};

struct NDIS_802_11_NETWORK_TYPE_LIST {
    ULONG NumberOfItems;
    ULONG NetworkType[1];
};

// One entry of the BSSID list; Length is the entry's whole size.
struct NDIS_WLAN_BSSID {
    ULONG Length;
    UCHAR MacAddress[6];
    UCHAR Reserved[2];
    NDIS_802_11_SSID Ssid;
    ULONG Privacy;
    LONG Rssi;
    ULONG NetworkTypeInUse;
    ULONG Configuration[8];
    ULONG InfrastructureMode;
    UCHAR SupportedRates[8];
};

struct NDIS_802_11_BSSID_LIST {
    ULONG NumberOfItems;
    NDIS_WLAN_BSSID Bssid[1];
};

namespace ce {
// Makes "UIO1:" openable; called once by the stand-in itself.
bool RegisterNdisDriver();
bool IpHelperRegistered();
} // namespace ce
