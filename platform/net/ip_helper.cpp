#include "platform/net/ip_helper.h"

#include "ce/ce.h"
#include "platform/net/conn_stat.h"
#include "platform/net/ndis_adapter.h"

#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

IpHelperEntries g_IpHelper{};

BOOL LoadIpHelper() {
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE module = LoadLibrary(u"iphlpapi.dll");
        if (!module) return;
        IpHelperEntries e{};
        e.GetAdaptersInfo =
            reinterpret_cast<PFN_GetAdaptersInfo>(GetProcAddress(module, u"GetAdaptersInfo"));
        e.GetNumberOfInterfaces = reinterpret_cast<PFN_GetNumberOfInterfaces>(
            GetProcAddress(module, u"GetNumberOfInterfaces"));
        e.GetInterfaceInfo =
            reinterpret_cast<PFN_GetInterfaceInfo>(GetProcAddress(module, u"GetInterfaceInfo"));
        e.IpReleaseAddress =
            reinterpret_cast<PFN_IpReleaseAddress>(GetProcAddress(module, u"IpReleaseAddress"));
        if (e.GetAdaptersInfo && e.GetNumberOfInterfaces && e.GetInterfaceInfo &&
            e.IpReleaseAddress)
            g_IpHelper = e;
        else
            FreeLibrary(module);
    });
    return g_IpHelper.GetAdaptersInfo != nullptr;
}

std::unique_ptr<BYTE[]> GetAdaptersInfoList() {
    if (!LoadIpHelper()) return nullptr;
    ULONG size = 0;
    if (g_IpHelper.GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return nullptr;
    std::unique_ptr<BYTE[]> list(new (std::nothrow) BYTE[size]());
    if (!list || g_IpHelper.GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(list.get()),
                                            &size) != ERROR_SUCCESS)
        return nullptr;
    return list;
}

namespace {

bool QueryAnswers(CNdisAdapter& ndis, DWORD oid, DWORD dataBytes, LPCWSTR name, DWORD* value) {
    std::unique_ptr<BYTE[]> buffer(new BYTE[kNdisQueryHeader + dataBytes]());
    DWORD length = kNdisQueryHeader + dataBytes;
    auto* query = reinterpret_cast<NDISUIO_QUERY_OID*>(buffer.get());
    if (!ndis.QueryOid(oid, query, &length, name)) return false;
    if (value) {
        *value = 0;
        if (length >= kNdisQueryHeader + 4) std::memcpy(value, buffer.get() + kNdisQueryHeader, 4);
    }
    return true;
}

DWORD MediumBits(CNdisAdapter& ndis, LPCWSTR name) {
    DWORD medium = 0;
    if (QueryAnswers(ndis, OID_GEN_PHYSICAL_MEDIUM, 4, name, &medium)) {
        switch (medium) {
        case NdisPhysicalMediumWirelessLan:
        case NdisPhysicalMediumNative802_11:
            return CONNSTAT_WIFI;
        case NdisPhysicalMediumBluetooth:
            return CONNSTAT_BLUETOOTH;
        case NdisPhysicalMediumWirelessWan:
            return CONNSTAT_1XRTT;
        default:
            break;
        }
    }
    DWORD bits = 0;
    if (medium == NdisPhysicalMedium802_3) {
        bits = CONNSTAT_ETHERNET;
    } else {
        DWORD inUse = 0;
        if (QueryAnswers(ndis, OID_GEN_MEDIA_IN_USE, 4, name, &inUse) &&
            (inUse == NdisMediumNative802_11 || inUse == NdisMediumWirelessWan))
            bits = CONNSTAT_WIFI; // a wireless-WAN medium in use counts as Wi-Fi too
    }
    if (QueryAnswers(ndis, OID_802_11_NETWORK_TYPES_SUPPORTED, 256, name, nullptr))
        return CONNSTAT_WIFI;
    if (QueryAnswers(ndis, OID_WWAN_PROBE, 4, name, nullptr)) return CONNSTAT_1XRTT;
    return bits;
}

bool Excluded(const IP_ADAPTER_INFO& a) {
    static const char* const kAddresses[] = {"0.0.0.0", "127.0.0.1", "192.168.55.101",
                                             "169.254.2.1"};
    for (const char* address : kAddresses)
        if (std::strncmp(a.IpAddressList.IpAddress.String, address, 16) == 0) return true;
    if (a.AddressLength != 6) return true;
    static const BYTE kFake[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {0x11, 0x22, 0x33, 0x44}};
    for (const BYTE* fake : kFake)
        if (std::memcmp(a.Address, fake, 4) == 0) return true;
    return false;
}

void FormatMac(LPWSTR text, const IP_ADAPTER_INFO& a) {
    UINT n =
        a.AddressLength > MAX_ADAPTER_ADDRESS_LENGTH ? MAX_ADAPTER_ADDRESS_LENGTH : a.AddressLength;
    text[0] = 0;
    for (UINT i = 0; i < n; ++i)
        wsprintf(text + 2 * i, u"%02X", a.Address[i]);
}

} // namespace

DWORD GetAdapterConnectionType(const IP_ADAPTER_INFO& adapter) {
    if (adapter.Type == IF_TYPE_IEEE80211) return CONNSTAT_WIFI;
    if (::strncasecmp(adapter.AdapterName, "USB CABLE:", sizeof adapter.AdapterName) == 0)
        return CONNSTAT_DESKTOP;
    CNdisAdapter ndis;
    if (!ndis.Open()) return 0;
    WCHAR name[256] = {};
    MultiByteToWideChar(CP_ACP, 0, adapter.AdapterName, -1, name, 255);
    return MediumBits(ndis, name);
}

int FindPrimaryAdapter(IP_ADAPTER_INFO* record) {
    std::unique_ptr<BYTE[]> list = GetAdaptersInfoList();
    const IP_ADAPTER_INFO* best = nullptr;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(list.get()); a; a = a->Next)
        if (!Excluded(*a) && (!best || a->Index < best->Index)) best = a;
    if (!best) return -1;
    if (record) {
        *record = *best;
        record->Next = nullptr;
        record->CurrentIpAddress = &record->IpAddressList;
        record->IpAddressList.Next = nullptr;
    }
    return int(best->Index);
}

BOOL GetMacAddressString(LPWSTR text) {
    text[0] = 0;
    IP_ADAPTER_INFO record{};
    if (!GetWirelessAdapterInfo(&record) && FindPrimaryAdapter(&record) < 0) return FALSE;
    FormatMac(text, record);
    return TRUE;
}

BOOL GetLocalIpString(LPWSTR buffer, DWORD address) {
    buffer[0] = 0;
    if (!address) {
        char name[MAX_PATH] = {};
        if (gethostname(name, MAX_PATH) != 0) return FALSE;
        hostent* host = gethostbyname(name);
        if (!host || !host->h_addr_list || !host->h_addr_list[0]) return FALSE;
        std::memcpy(&address, host->h_addr_list[0], 4);
    }
    in_addr a{};
    a.s_addr = address;
    const char* text = inet_ntoa(a);
    if (!text) return FALSE;
    MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, MAX_PATH - 1);
    buffer[MAX_PATH - 1] = 0;
    return buffer[0] != 0;
}
