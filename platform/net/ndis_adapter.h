// The wireless adapter through the NDIS user-mode I/O driver "UIO1:".
#pragma once

#include "ce/ce.h"

#include <functional>

class CWirelessAdapter {
  public:
    virtual ~CWirelessAdapter() = default;
    virtual BOOL GetSSID(LPWSTR ssid) = 0;   // 33 characters
    virtual BOOL GetBSSID(LPWSTR bssid) = 0; // 18 characters
    virtual BOOL GetRSSI(LONG* rssi) = 0;
    virtual BOOL GetBSSIDList(BYTE* buffer, DWORD length) = 0;
};

class CNdisAdapter : public CWirelessAdapter {
  public:
    ~CNdisAdapter() override;
    BOOL Open();
    void Close();
    // Sends one query for the adapter (the bound one when name is null); on
    // success *length becomes the byte count returned.
    BOOL QueryOid(DWORD oid, NDISUIO_QUERY_OID* buffer, DWORD* length, LPCWSTR name = nullptr);
    // Binds to the first adapter that answers the 802.11 network-types query.
    BOOL BindWireless(IP_ADAPTER_INFO* record);

    BOOL GetSSID(LPWSTR ssid) override;
    BOOL GetBSSID(LPWSTR bssid) override;
    BOOL GetRSSI(LONG* rssi) override;
    BOOL GetBSSIDList(BYTE* buffer, DWORD length) override;

  private:
    HANDLE m_hDriver = INVALID_HANDLE_VALUE;
    WCHAR m_szAdapter[256] = {};
};

class CNullAdapter : public CWirelessAdapter {
  public:
    BOOL GetSSID(LPWSTR) override { return FALSE; }
    BOOL GetBSSID(LPWSTR) override { return FALSE; }
    BOOL GetRSSI(LONG*) override { return FALSE; }
    BOOL GetBSSIDList(BYTE*, DWORD) override { return FALSE; }
};

struct WirelessAdapterHolder {
    int bound = 0; // 1: a bound CNdisAdapter; 0: the null adapter
    CWirelessAdapter* adapter = nullptr;
    ~WirelessAdapterHolder() { Release(); }
    void Release();
};

void CreateWirelessAdapter(WirelessAdapterHolder* holder);
// The record of the first wireless adapter; TRUE when there is one.
BOOL GetWirelessAdapterInfo(IP_ADAPTER_INFO* record);

// Calls visit(index, entry) for each entry of a BSSID list (count, then
// entries of their own length), reading only within `size` bytes; the number
// of entries visited.
int ForEachBssid(const BYTE* list, DWORD size,
                 const std::function<void(int, const NDIS_WLAN_BSSID&)>& visit);
// Logs each entry; the number logged.
int LogBssidList(const BYTE* list, DWORD size);
