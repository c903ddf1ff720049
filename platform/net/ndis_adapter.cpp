#include "platform/net/ndis_adapter.h"

#include "ce/ce.h"
#include "platform/log.h"
#include "platform/net/ip_helper.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The buffer of one query: header and `data` bytes of answer.
struct QueryBuffer {
    explicit QueryBuffer(DWORD data)
        : bytes(new BYTE[kNdisQueryHeader + data]()), length(kNdisQueryHeader + data) {}
    NDISUIO_QUERY_OID* Query() { return reinterpret_cast<NDISUIO_QUERY_OID*>(bytes.get()); }
    BYTE* Data() { return bytes.get() + kNdisQueryHeader; }
    std::unique_ptr<BYTE[]> bytes;
    DWORD length;
};

} // namespace

CNdisAdapter::~CNdisAdapter() {
    Close();
}

void CNdisAdapter::Close() {
    if (m_hDriver != INVALID_HANDLE_VALUE) CloseHandle(m_hDriver);
    m_hDriver = INVALID_HANDLE_VALUE;
}

BOOL CNdisAdapter::Open() {
    Close();
    m_szAdapter[0] = 0;
    m_hDriver =
        CreateFile(u"UIO1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_hDriver != INVALID_HANDLE_VALUE;
}

BOOL CNdisAdapter::QueryOid(DWORD oid, NDISUIO_QUERY_OID* buffer, DWORD* length, LPCWSTR name) {
    std::memset(buffer, 0, *length);
    buffer->Oid = oid;
    buffer->ptcDeviceName = const_cast<WCHAR*>(name ? name : m_szAdapter);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(m_hDriver, IOCTL_NDISUIO_QUERY_OID_VALUE, buffer, *length, buffer,
                              *length, &returned, nullptr);
    if (ok) *length = returned;
    return ok;
}

BOOL CNdisAdapter::BindWireless(IP_ADAPTER_INFO* record) {
    m_szAdapter[0] = 0;
    if (record) std::memset(record, 0, sizeof *record);
    std::unique_ptr<BYTE[]> list = GetAdaptersInfoList();
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(list.get()); a; a = a->Next) {
        WCHAR name[256] = {};
        MultiByteToWideChar(CP_ACP, 0, a->AdapterName, -1, name, 255);
        QueryBuffer q(256);
        DWORD length = q.length;
        if (!QueryOid(OID_802_11_NETWORK_TYPES_SUPPORTED, q.Query(), &length, name)) continue;
        std::memcpy(m_szAdapter, name, sizeof name);
        if (record) {
            *record = *a;
            record->Next = nullptr;
            record->CurrentIpAddress = &record->IpAddressList;
            record->IpAddressList.Next = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

BOOL CNdisAdapter::GetSSID(LPWSTR ssid) {
    ssid[0] = 0;
    QueryBuffer q(sizeof(NDIS_802_11_SSID));
    DWORD length = q.length;
    if (!QueryOid(OID_802_11_SSID, q.Query(), &length)) return FALSE;
    NDIS_802_11_SSID s;
    std::memcpy(&s, q.Data(), sizeof s);
    if (s.SsidLength == 32) {
        LogError(u"NDIS: Disassociated");
        return FALSE;
    }
    int n = s.SsidLength > 32 ? 32 : int(s.SsidLength);
    int chars =
        n ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(s.Ssid), n, ssid, 32) : 0;
    ssid[chars > 0 ? chars : 0] = 0;
    return ssid[0] != 0;
}

BOOL CNdisAdapter::GetBSSID(LPWSTR bssid) {
    bssid[0] = 0;
    QueryBuffer q(6);
    DWORD length = q.length;
    if (!QueryOid(OID_802_11_BSSID, q.Query(), &length) || length < kNdisQueryHeader + 6)
        return FALSE;
    const BYTE* b = q.Data();
    wsprintf(bssid, u"%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return TRUE;
}

BOOL CNdisAdapter::GetRSSI(LONG* rssi) {
    QueryBuffer q(sizeof(LONG));
    DWORD length = q.length;
    if (!QueryOid(OID_802_11_RSSI, q.Query(), &length) || length < kNdisQueryHeader + 4)
        return FALSE;
    std::memcpy(rssi, q.Data(), sizeof *rssi);
    return TRUE;
}

int ForEachBssid(const BYTE* list, DWORD size,
                 const std::function<void(int, const NDIS_WLAN_BSSID&)>& visit) {
    if (size < sizeof(ULONG)) return 0;
    ULONG count = 0;
    std::memcpy(&count, list, sizeof count);
    DWORD at = sizeof(ULONG);
    int visited = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (size - at < sizeof(NDIS_WLAN_BSSID)) break;
        NDIS_WLAN_BSSID entry;
        std::memcpy(&entry, list + at, sizeof entry);
        if (entry.Length < sizeof entry || entry.Length > size - at) break;
        visit(int(i), entry);
        ++visited;
        at += entry.Length;
    }
    return visited;
}

int LogBssidList(const BYTE* list, DWORD size) {
    return ForEachBssid(list, size, [](int index, const NDIS_WLAN_BSSID& entry) {
        // The SSID is counted, not terminated: print exactly its bytes.
        std::string ssid(reinterpret_cast<const char*>(entry.Ssid.Ssid),
                         entry.Ssid.SsidLength > 32 ? 32 : entry.Ssid.SsidLength);
        LogError(u"BSSID List: index=%d SSID=%S, RSSI=%d", index, ssid.c_str(), int(entry.Rssi));
    });
}

BOOL CNdisAdapter::GetBSSIDList(BYTE* buffer, DWORD length) {
    QueryBuffer q(2048);
    DWORD returned = q.length;
    if (!QueryOid(OID_802_11_BSSID_LIST, q.Query(), &returned)) return FALSE;
    DWORD data = returned > kNdisQueryHeader ? returned - kNdisQueryHeader : 0;
    if (data > 2048) data = 2048;
    DWORD copy = std::min<DWORD>({data, 2040, length});
    if (buffer && copy) std::memcpy(buffer, q.Data(), copy);
    LogBssidList(q.Data(), data);
    return TRUE;
}

void WirelessAdapterHolder::Release() {
    delete adapter;
    adapter = nullptr;
    bound = 0;
}

void CreateWirelessAdapter(WirelessAdapterHolder* holder) {
    holder->Release();
    auto* ndis = new CNdisAdapter;
    if (!ndis->Open()) {
        LogError(u"NDIS: Error %d opening", int(GetLastError()));
    } else if (ndis->BindWireless(nullptr)) {
        holder->bound = 1;
        holder->adapter = ndis;
        return;
    }
    delete ndis; // closes the driver
    holder->bound = 0;
    holder->adapter = new CNullAdapter;
}

BOOL GetWirelessAdapterInfo(IP_ADAPTER_INFO* record) {
    CNdisAdapter ndis;
    return ndis.Open() && ndis.BindWireless(record);
}
