// The profile file into the preferred list, and the delete road.
#include "platform/net/wifi_setting.h"

#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/net/wzcsapi_dll.h"

#include <algorithm>
#include <cstring>
#include <vector>

const WCHAR kWiFiProfileFile[] = u"wifisetting";

namespace {

void FreeKeyTable(INTFS_KEY_TABLE& table) {
    for (DWORD i = 0; table.pIntfs && i < table.dwNumIntfs; ++i)
        LocalFree(table.pIntfs[i].wszGuid);
    LocalFree(table.pIntfs);
    table = {};
}

bool SameSsid(const WZC_WLAN_CONFIG& a, const WZC_WLAN_CONFIG& b) {
    return a.Ssid.SsidLength == b.Ssid.SsidLength &&
           std::memcmp(a.Ssid.Ssid, b.Ssid.Ssid, sizeof a.Ssid.Ssid) == 0;
}

void DeleteProfileFile(LPCWSTR path) {
    CString normal = IniNormalizePath(path);
    DeleteFile(normal);
    Ini::RemoveProfile(normal, FALSE);
}

} // namespace

std::vector<int> CWiFiSetting::ListedSections(int count) const {
    std::vector<WCHAR> names(65536);
    int got = Ini::Get(nullptr, nullptr, u"", names.data(), int(names.size()), m_strPath);
    std::vector<int> found;
    for (int at = 0; at < got && names[at];) {
        CString name(&names[at]);
        at += name.GetLength() + 1;
        if (name.GetLength() <= 11 || CString(name.Left(11)).CompareNoCase(u"WiFiSetting") != 0)
            continue;
        CString digits = name.Mid(11);
        if (digits.GetLength() > 10 ||
            digits.SpanIncluding(u"0123456789").GetLength() != digits.GetLength())
            continue;
        LONGLONG n = _wtoi64(digits);
        CString canonical;
        canonical.Format(u"%d", int(n));
        if (n >= 1 && n <= count && canonical == digits) found.push_back(int(n));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

BOOL CWiFiSetting::GetFirstCardName(WCHAR* name) {
    name[0] = 0;
    if (!CWZCSAPIDLL::Load()) return FALSE;
    INTFS_KEY_TABLE table = {};
    for (int attempt = 1;; ++attempt) {
        DWORD status = g_Wzc.WZCEnumInterfaces(nullptr, &table);
        if (status != ERROR_SUCCESS) {
            LogEvent(u"CWiFiSetting::GetFirstCardName : WZCEnumInterfaces error\nError Code = %d",
                     int(status));
            FreeKeyTable(table);
            return FALSE;
        }
        if (table.dwNumIntfs > 0 && table.pIntfs) break;
        FreeKeyTable(table);
        if (attempt == 6) {
            LogError(u"CWiFiSetting::GetFirstCardName : system has no wireless card");
            return FALSE;
        }
        Sleep(3000);
    }
    wcsncpy(name, table.pIntfs[0].wszGuid ? table.pIntfs[0].wszGuid : u"", MAX_PATH - 1);
    name[MAX_PATH - 1] = 0;
    FreeKeyTable(table);
    return TRUE;
}

BOOL CWiFiSetting::AddWiFiProfile(LPCWSTR adapter, const WZC_WLAN_CONFIG& record) {
    std::u16string guid(ce::View(adapter));
    INTF_ENTRY entry = {};
    entry.wszGuid = guid.data();
    DWORD outFlags = 0;
    DWORD status = g_Wzc.WZCQueryInterface(nullptr, INTF_ALL, &entry, &outFlags);
    if (status != ERROR_SUCCESS) {
        LogEvent(u"CWiFiSetting::AddWiFiProfile : WZCQueryInterface() error dwStatus=0x%0X, "
                 u"dwOutFlags=0x%0X",
                 status, outFlags);
        g_Wzc.WZCDeleteIntfObj(&entry);
        return FALSE;
    }
    RAW_DATA& list = entry.rdStSSIDList;
    ULONG count = 0, index = 0;
    if (list.pData && list.dwDataLen >= kWzcConfigListHeader) {
        auto* header = reinterpret_cast<WZC_802_11_CONFIG_LIST*>(list.pData);
        count = std::min<ULONG>(header->NumberOfItems,
                                (list.dwDataLen - kWzcConfigListHeader) / sizeof(WZC_WLAN_CONFIG));
        index = header->Index;
        LogEvent(u"WiFi Config list length = %d;number of item = %d;index = %d",
                 int(list.dwDataLen), int(header->NumberOfItems), int(index));
    } else {
        LogEvent(u"WiFi Config list is Empty");
    }
    auto* old =
        count ? reinterpret_cast<WZC_WLAN_CONFIG*>(list.pData + kWzcConfigListHeader) : nullptr;
    ULONG same = count;
    for (ULONG i = 0; i < count; ++i)
        if (SameSsid(old[i], record)) {
            same = i;
            break;
        }
    if (same < count) {
        old[same] = record;
    } else {
        DWORD bytes = DWORD(kWzcConfigListHeader + (count + 1) * sizeof(WZC_WLAN_CONFIG));
        auto* data = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
        if (!data) {
            g_Wzc.WZCDeleteIntfObj(&entry);
            return FALSE;
        }
        auto* header = reinterpret_cast<WZC_802_11_CONFIG_LIST*>(data);
        header->NumberOfItems = count + 1;
        header->Index = index;
        auto* records = reinterpret_cast<WZC_WLAN_CONFIG*>(data + kWzcConfigListHeader);
        records[0] = record;
        if (count) std::memcpy(records + 1, old, count * sizeof(WZC_WLAN_CONFIG));
        LocalFree(list.pData);
        list = {bytes, data};
    }
    status = g_Wzc.WZCSetInterface(nullptr, INTF_PREFLIST, &entry, &outFlags);
    if (status != ERROR_SUCCESS)
        LogEvent(u"CWiFiSetting::AddWiFiProfile : WZCSetInterface() error dwStatus=0x%0X, "
                 u"dwOutFlags=0x%0X",
                 status, outFlags);
    g_Wzc.WZCDeleteIntfObj(&entry);
    return status == ERROR_SUCCESS;
}

HRESULT CWiFiSetting::LoadWiFiProfilesFromFile(LPCWSTR path) {
    if (!path || !*path) return E_HANDLE;
    m_strPath = path;
    if (!CWZCSAPIDLL::Load()) return E_NOTIMPL;
    WCHAR card[MAX_PATH];
    if (!GetFirstCardName(card)) return E_ACCESSDENIED;
    int count = Ini::GetInt(u"General", u"Count", m_strPath);
    if (count <= 0) {
        LogEvent(u"CWiFiSetting::LoadWiFiProfilesFromFile : invalid zero config file %s",
                 (LPCWSTR)m_strPath);
        return E_HANDLE;
    }
    // Only the sections the file has are read, however large the count.
    for (int n : ListedSections(count)) {
        WZC_WLAN_CONFIG record;
        if (GetWiFiProfileFromStr(n, &record)) AddWiFiProfile(card, record);
        std::memset(&record, 0, sizeof record);
    }
    DeleteProfileFile(m_strPath);
    LogEvent(u"CWiFiSetting::LoadWiFiProfilesFromFile : load zero config(%d) from \"%s\" success",
             count, (LPCWSTR)m_strPath);
    return 0;
}

BOOL CWiFiSetting::RemoveWiFiProfiles(LPCWSTR adapter, const std::vector<WZC_WLAN_CONFIG>& gone) {
    if (gone.empty()) return TRUE;
    std::u16string guid(ce::View(adapter));
    INTF_ENTRY entry = {};
    entry.wszGuid = guid.data();
    DWORD outFlags = 0;
    if (g_Wzc.WZCQueryInterface(nullptr, INTF_PREFLIST, &entry, &outFlags) != ERROR_SUCCESS) {
        g_Wzc.WZCDeleteIntfObj(&entry);
        return FALSE;
    }
    RAW_DATA& list = entry.rdStSSIDList;
    if (!list.pData || list.dwDataLen < kWzcConfigListHeader) {
        g_Wzc.WZCDeleteIntfObj(&entry);
        return TRUE;
    }
    auto* header = reinterpret_cast<WZC_802_11_CONFIG_LIST*>(list.pData);
    ULONG count = std::min<ULONG>(header->NumberOfItems, (list.dwDataLen - kWzcConfigListHeader) /
                                                             sizeof(WZC_WLAN_CONFIG));
    auto* records = reinterpret_cast<WZC_WLAN_CONFIG*>(list.pData + kWzcConfigListHeader);
    ULONG kept = 0;
    for (ULONG i = 0; i < count; ++i) {
        bool listed = std::any_of(gone.begin(), gone.end(), [&](const WZC_WLAN_CONFIG& r) {
            return SameSsid(r, records[i]);
        });
        if (!listed) records[kept++] = records[i];
    }
    BOOL ok = TRUE;
    if (kept < count) {
        std::memset(records + kept, 0, (count - kept) * sizeof(WZC_WLAN_CONFIG));
        header->NumberOfItems = kept;
        if (header->Index >= kept) header->Index = 0;
        list.dwDataLen = DWORD(kWzcConfigListHeader + kept * sizeof(WZC_WLAN_CONFIG));
        DWORD status = g_Wzc.WZCSetInterface(nullptr, INTF_PREFLIST, &entry, &outFlags);
        if (status != ERROR_SUCCESS) {
            LogEvent(u"CWiFiSetting::RemoveWiFiProfiles : WZCSetInterface() error dwStatus=0x%0X, "
                     u"dwOutFlags=0x%0X",
                     status, outFlags);
            ok = FALSE;
        }
    }
    g_Wzc.WZCDeleteIntfObj(&entry);
    return ok;
}

HRESULT CWiFiSetting::DeleteWiFiProfilesFromFile() {
    m_strPath = kWiFiProfileFile;
    if (!CWZCSAPIDLL::Load()) return E_NOTIMPL;
    WCHAR card[MAX_PATH];
    if (!GetFirstCardName(card)) return E_ACCESSDENIED;
    int count = Ini::GetInt(u"General", u"Count", m_strPath);
    if (count <= 0) {
        LogEvent(u"CWiFiSetting::DeleteWiFiProfilesFromFile : invalid zero config file %s",
                 (LPCWSTR)m_strPath);
        return E_HANDLE;
    }
    std::vector<WZC_WLAN_CONFIG> listed;
    for (int n : ListedSections(count)) {
        WZC_WLAN_CONFIG record;
        if (!GetWiFiProfileFromStr(n, &record)) continue;
        listed.push_back(record);
        std::memset(&record, 0, sizeof record);
        INTF_ENTRY entry = {};
        entry.wszGuid = card;
        DWORD outFlags = 0;
        if (g_Wzc.WZCQueryInterface(nullptr, INTF_BSSID, &entry, &outFlags) != ERROR_SUCCESS) {
            g_Wzc.WZCDeleteIntfObj(&entry);
            continue;
        }
        // The field is copied before the entry is released.
        std::vector<BYTE> bssid;
        if (entry.rdBSSID.pData)
            bssid.assign(entry.rdBSSID.pData, entry.rdBSSID.pData + entry.rdBSSID.dwDataLen);
        g_Wzc.WZCDeleteIntfObj(&entry);
        entry = {};
        entry.wszGuid = card;
        entry.rdBSSID = {DWORD(bssid.size()), bssid.empty() ? nullptr : bssid.data()};
        g_Wzc.WZCSetInterface(nullptr, INTF_BSSID, &entry, &outFlags);
    }
    RemoveWiFiProfiles(card, listed);
    for (WZC_WLAN_CONFIG& record : listed)
        std::memset(&record, 0, sizeof record);
    DeleteProfileFile(m_strPath);
    LogEvent(u"CWiFiSetting::DeleteWiFiProfilesFromFile : Delete zero config(%d) from \"%s\" "
             u"success",
             count, (LPCWSTR)m_strPath);
    return 0;
}
