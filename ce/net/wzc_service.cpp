// The Wireless Zero Config functions behind "wzcsapi.dll": interfaces and
// preferred lists from wifi_state, key derivation with the WPA passphrase
// function (PBKDF2-SHA1, 4096 rounds, 32 bytes, salted with the SSID).
#include "ce/kernel/local_memory.h"
#include "ce/device/facts.h"
#include "ce/device/root.h"
#include "ce/net/wifi_state.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// [Wzc] Fail names the entry points that fail (comma-separated).
bool Fails(const char* name) {
    std::string list = ",";
    list += ce::ProfileGet("Wzc", "Fail");
    list += ',';
    std::string item = ",";
    item += name;
    item += ',';
    return list.find(item) != std::string::npos;
}

std::optional<ce::WirelessInterface> Interface(LPCWSTR name) {
    if (!name) return std::nullopt;
    std::string want = ce::Utf16ToUtf8(ce::View(name));
    for (const ce::WirelessInterface& intf : ce::WirelessInterfaces())
        if (intf.name == want) return intf;
    return std::nullopt;
}

WCHAR* LocalText(const std::string& text) {
    std::u16string wide = ce::Utf8ToUtf16(text);
    auto* out = static_cast<WCHAR*>(LocalAlloc(LPTR, (wide.size() + 1) * sizeof(WCHAR)));
    if (out) std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return out;
}

DWORD EnumInterfaces(LPWSTR, PINTFS_KEY_TABLE table) {
    if (!table) return ERROR_INVALID_PARAMETER;
    if (Fails("WZCEnumInterfaces")) return ERROR_GEN_FAILURE;
    std::vector<ce::WirelessInterface> all = ce::WirelessInterfaces();
    table->dwNumIntfs = 0;
    table->pIntfs = nullptr;
    if (all.empty()) return ERROR_SUCCESS;
    table->pIntfs =
        static_cast<INTF_KEY_ENTRY*>(LocalAlloc(LPTR, all.size() * sizeof(INTF_KEY_ENTRY)));
    if (!table->pIntfs) return ERROR_NOT_ENOUGH_MEMORY;
    for (const ce::WirelessInterface& intf : all)
        table->pIntfs[table->dwNumIntfs++].wszGuid = LocalText(intf.name);
    return ERROR_SUCCESS;
}

DWORD QueryInterface(LPWSTR, DWORD inFlags, PINTF_ENTRY entry, LPDWORD outFlags) {
    if (outFlags) *outFlags = 0;
    if (!entry) return ERROR_INVALID_PARAMETER;
    if (Fails("WZCQueryInterface")) return ERROR_GEN_FAILURE;
    auto intf = Interface(entry->wszGuid);
    if (!intf) return ERROR_FILE_NOT_FOUND;
    LPWSTR guid = entry->wszGuid;
    *entry = INTF_ENTRY{};
    entry->wszGuid = guid;
    entry->wszDescr = LocalText(ce::ProfileGet(intf->section, "Description", intf->name));
    DWORD done = 0;
    if (inFlags & INTF_PREFLIST) {
        std::vector<WZC_WLAN_CONFIG> list = ce::PreferredList(intf->section);
        if (!list.empty()) {
            DWORD bytes = DWORD(kWzcConfigListHeader + list.size() * sizeof(WZC_WLAN_CONFIG));
            auto* data = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
            if (!data) return ERROR_NOT_ENOUGH_MEMORY;
            auto* header = reinterpret_cast<WZC_802_11_CONFIG_LIST*>(data);
            header->NumberOfItems = ULONG(list.size());
            header->Index = ULONG(ce::ProfileGetInt(intf->section, "PreferredIndex", 0));
            std::memcpy(data + kWzcConfigListHeader, list.data(),
                        list.size() * sizeof(WZC_WLAN_CONFIG));
            entry->rdStSSIDList = {bytes, data};
        }
        done |= INTF_PREFLIST;
    }
    if (inFlags & INTF_BSSID) {
        auto mac = ce::ParseHexBytes(ce::ProfileGet(intf->section, "Bssid"));
        if (mac && mac->size() == 6 && ce::ProfileGetInt(intf->section, "Associated", 0)) {
            auto* data = static_cast<BYTE*>(LocalAlloc(LPTR, 6));
            if (!data) return ERROR_NOT_ENOUGH_MEMORY;
            std::memcpy(data, mac->data(), 6);
            entry->rdBSSID = {6, data};
        }
        done |= INTF_BSSID;
    }
    if (outFlags) *outFlags = done;
    return ERROR_SUCCESS;
}

DWORD SetInterface(LPWSTR, DWORD inFlags, PINTF_ENTRY entry, LPDWORD outFlags) {
    if (outFlags) *outFlags = 0;
    if (!entry) return ERROR_INVALID_PARAMETER;
    if (Fails("WZCSetInterface")) return ERROR_GEN_FAILURE;
    auto intf = Interface(entry->wszGuid);
    if (!intf) return ERROR_FILE_NOT_FOUND;
    DWORD done = 0;
    if (inFlags & INTF_PREFLIST) {
        const RAW_DATA& rd = entry->rdStSSIDList;
        std::vector<WZC_WLAN_CONFIG> list;
        if (rd.dwDataLen) {
            if (!rd.pData || rd.dwDataLen < kWzcConfigListHeader) return ERROR_INVALID_PARAMETER;
            ULONG count = reinterpret_cast<const WZC_802_11_CONFIG_LIST*>(rd.pData)->NumberOfItems;
            if (count > (rd.dwDataLen - kWzcConfigListHeader) / sizeof(WZC_WLAN_CONFIG))
                return ERROR_INVALID_PARAMETER;
            list.resize(count);
            if (count)
                std::memcpy(list.data(), rd.pData + kWzcConfigListHeader,
                            count * sizeof(WZC_WLAN_CONFIG));
            for (const WZC_WLAN_CONFIG& record : list)
                if (record.Length != sizeof(WZC_WLAN_CONFIG)) return ERROR_INVALID_PARAMETER;
        }
        ce::SetPreferredList(*intf, list);
        done |= INTF_PREFLIST;
    }
    // The BSSID handed back is kept as the association decides it; the
    // journal shows what came.
    if (inFlags & INTF_BSSID) {
        std::string bssid;
        char pair[4];
        for (DWORD i = 0; entry->rdBSSID.pData && i < entry->rdBSSID.dwDataLen && i < 6; ++i) {
            std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", entry->rdBSSID.pData[i]);
            bssid += pair;
        }
        ce::JournalWrite("wzc " + intf->name + " bssid " + (bssid.empty() ? "none" : bssid));
        done |= INTF_BSSID;
    }
    if (outFlags) *outFlags = done;
    return ERROR_SUCCESS;
}

void DeleteIntfObj(PINTF_ENTRY entry) {
    if (!entry) return;
    LocalFree(entry->wszDescr);
    LocalFree(entry->rdSSID.pData);
    LocalFree(entry->rdBSSID.pData);
    LocalFree(entry->rdStSSIDList.pData);
    LPWSTR guid = entry->wszGuid; // the caller's
    *entry = INTF_ENTRY{};
    entry->wszGuid = guid;
}

DWORD Password2Key(PWZC_WLAN_CONFIG config, LPCSTR passphrase) {
    if (!config || !passphrase) return ERROR_INVALID_PARAMETER;
    if (Fails("WZCPassword2Key")) return ERROR_GEN_FAILURE;
    int ssidLength = int(std::min<ULONG>(config->Ssid.SsidLength, 32));
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase, int(std::strlen(passphrase)), config->Ssid.Ssid,
                               ssidLength, 4096, WZCCTL_MAX_WEPK_MATERIAL,
                               config->KeyMaterial) != 1)
        return ERROR_GEN_FAILURE;
    config->KeyLength = WZCCTL_MAX_WEPK_MATERIAL;
    return ERROR_SUCCESS;
}

DWORD QueryContext(LPWSTR, DWORD, PVOID, LPDWORD outFlags) {
    if (outFlags) *outFlags = 0;
    return Fails("WZCQueryContext") ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

DWORD RefreshInterface(LPWSTR, DWORD, PINTF_ENTRY, LPDWORD outFlags) {
    if (outFlags) *outFlags = 0;
    if (Fails("WZCRefreshInterface")) return ERROR_GEN_FAILURE;
    ce::UpdateWifiAssociation();
    return ERROR_SUCCESS;
}

DWORD SetContext(LPWSTR, DWORD, PVOID, LPDWORD outFlags) {
    if (outFlags) *outFlags = 0;
    return Fails("WZCSetContext") ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

template <typename F> FARPROC Proc(F f) {
    return reinterpret_cast<FARPROC>(f);
}

} // namespace

namespace ce {

FARPROC WzcService(const char* name) {
    std::string n(name);
    if (n == "WZCEnumInterfaces") return Proc(static_cast<PFN_WZCEnumInterfaces>(EnumInterfaces));
    if (n == "WZCQueryInterface") return Proc(static_cast<PFN_WZCQueryInterface>(QueryInterface));
    if (n == "WZCSetInterface") return Proc(static_cast<PFN_WZCSetInterface>(SetInterface));
    if (n == "WZCDeleteIntfObj") return Proc(static_cast<PFN_WZCDeleteIntfObj>(DeleteIntfObj));
    if (n == "WZCPassword2Key") return Proc(static_cast<PFN_WZCPassword2Key>(Password2Key));
    if (n == "WZCQueryContext") return Proc(static_cast<PFN_WZCQueryContext>(QueryContext));
    if (n == "WZCRefreshInterface")
        return Proc(static_cast<PFN_WZCRefreshInterface>(RefreshInterface));
    if (n == "WZCSetContext") return Proc(static_cast<PFN_WZCSetContext>(SetContext));
    return nullptr;
}

} // namespace ce
