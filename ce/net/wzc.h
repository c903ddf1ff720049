// Wireless Zero Config as "\windows\wzcsapi.dll" serves it: the interface
// table, the interface entry, the preferred-network list of 196-byte network
// records, and the eight entry points. See docs/device-root-wifi.md.
#pragma once

#include "ce/net/ndis.h"
#include "ce/runtime/types.h"

// Fields of an interface entry (in and out flags of query and set).
#define INTF_ALL 0xFFFFFFFF
#define INTF_PREFLIST 0x00040000
#define INTF_BSSID 0x01000000

// Network record control flags.
#define WZCCTL_WEPK_PRESENT 0x0001
#define WZCCTL_WEPK_XFORMAT 0x0002
#define WZCCTL_ONEX_ENABLED 0x0010

// Privacy values.
#define Ndis802_11WEPEnabled 0
#define Ndis802_11WEPDisabled 1
#define Ndis802_11Encryption2Enabled 4
#define Ndis802_11Encryption3Enabled 6

// Infrastructure modes.
#define Ndis802_11IBSS 0
#define Ndis802_11Infrastructure 1

// Authentication modes.
#define Ndis802_11AuthModeOpen 0
#define Ndis802_11AuthModeShared 1
#define Ndis802_11AuthModeWPA 3
#define Ndis802_11AuthModeWPAPSK 4
#define Ndis802_11AuthModeWPANone 5
#define Ndis802_11AuthModeWPA2 6
#define Ndis802_11AuthModeWPA2PSK 7

// 802.1X.
#define EAPOL_ENABLED 0x80000000
#define EAP_TYPE_MD5 4
#define EAP_TYPE_TLS 13
#define EAP_TYPE_PEAP 25

#define WZCCTL_MAX_WEPK_MATERIAL 32

struct WZC_EAPOL_PARAMS {
    BOOL bEnable8021x;
    DWORD dwEapFlags;
    DWORD dwEapType;
    DWORD dwAuthDataLen;
    DWORD dwAuthData; // the device's pointer field, never used
};

// The device's network record, byte for byte (it is stored as it is).
struct WZC_WLAN_CONFIG {
    ULONG Length;
    DWORD dwCtlFlags;
    UCHAR MacAddress[6];
    UCHAR Reserved[2];
    NDIS_802_11_SSID Ssid;
    ULONG Privacy;
    LONG Rssi;
    ULONG NetworkTypeInUse;
    UCHAR Configuration[32];
    ULONG InfrastructureMode;
    UCHAR SupportedRates[8];
    ULONG KeyIndex;
    ULONG KeyLength;
    UCHAR KeyMaterial[WZCCTL_MAX_WEPK_MATERIAL];
    ULONG AuthenticationMode;
    DWORD rdUserData[2];
    WZC_EAPOL_PARAMS EapolParams;
    DWORD dwWPAMCastCipher;
    DWORD dwReserved[3];
};
static_assert(sizeof(WZC_WLAN_CONFIG) == 196, "the device's record is 196 bytes");
using PWZC_WLAN_CONFIG = WZC_WLAN_CONFIG*;

// A preferred-network list: this header, then NumberOfItems records.
struct WZC_802_11_CONFIG_LIST {
    ULONG NumberOfItems;
    ULONG Index;
    WZC_WLAN_CONFIG Config[1];
};
constexpr DWORD kWzcConfigListHeader = 8;
static_assert(offsetof(WZC_802_11_CONFIG_LIST, Config) == kWzcConfigListHeader);

// The pattern the WZC service takes key material through: key byte i is
// XORed with byte (7 * i) mod 13 (docs/wifi-constants.md).
constexpr BYTE kWzcKeyMaterialPattern[13] = {0x56, 0x09, 0x08, 0x98, 0x4D, 0x08, 0x11,
                                             0x66, 0x42, 0x03, 0x01, 0x67, 0x66};

struct RAW_DATA {
    DWORD dwDataLen;
    LPBYTE pData;
};

struct INTF_ENTRY {
    LPWSTR wszGuid;
    LPWSTR wszDescr;
    DWORD dwCtlFlags;
    RAW_DATA rdSSID;
    RAW_DATA rdBSSID;
    RAW_DATA rdStSSIDList; // the preferred list
};
using PINTF_ENTRY = INTF_ENTRY*;

struct INTF_KEY_ENTRY {
    LPWSTR wszGuid;
};

// Filled by WZCEnumInterfaces; the caller frees pIntfs (and each name) with
// LocalFree.
struct INTFS_KEY_TABLE {
    DWORD dwNumIntfs;
    INTF_KEY_ENTRY* pIntfs;
};
using PINTFS_KEY_TABLE = INTFS_KEY_TABLE*;

// Results are Win32 codes; query and set name the fields they touched in
// *outFlags. WZCDeleteIntfObj frees what a query put into the entry.
using PFN_WZCEnumInterfaces = DWORD (*)(LPWSTR server, PINTFS_KEY_TABLE table);
using PFN_WZCQueryInterface = DWORD (*)(LPWSTR server, DWORD inFlags, PINTF_ENTRY entry,
                                        LPDWORD outFlags);
using PFN_WZCSetInterface = DWORD (*)(LPWSTR server, DWORD inFlags, PINTF_ENTRY entry,
                                      LPDWORD outFlags);
using PFN_WZCDeleteIntfObj = void (*)(PINTF_ENTRY entry);
// Derives the record's key material from an 8-bit passphrase and its SSID.
using PFN_WZCPassword2Key = DWORD (*)(PWZC_WLAN_CONFIG config, LPCSTR passphrase);
using PFN_WZCQueryContext = DWORD (*)(LPWSTR server, DWORD inFlags, PVOID context,
                                      LPDWORD outFlags);
using PFN_WZCRefreshInterface = DWORD (*)(LPWSTR server, DWORD inFlags, PINTF_ENTRY entry,
                                          LPDWORD outFlags);
using PFN_WZCSetContext = DWORD (*)(LPWSTR server, DWORD inFlags, PVOID context, LPDWORD outFlags);
