// The radios behind "ossvcs.dll" ([Radios] of profile.ini) and the maker
// adapter behind "wlanapiwzc.dll" ([WlanAdapter]); every change is kept and
// journaled, and moves the Wi-Fi association.
#include "ce/device/root.h"
#include "ce/kernel/local_memory.h"
#include "ce/modules/modules.h"
#include "ce/net/radio.h"
#include "ce/net/wifi_state.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <cstring>

namespace {

struct RadioKind {
    DWORD type;
    const char* key;
};
constexpr RadioKind kRadios[] = {{RADIODEVICES_MANAGED, "Wifi"},
                                 {RADIODEVICES_PHONE, "Phone"},
                                 {RADIODEVICES_BLUETOOTH, "Bluetooth"}};

const char* RadioKey(DWORD type) {
    for (const RadioKind& r : kRadios)
        if (r.type == type) return r.key;
    return nullptr;
}

WCHAR* LocalText(const char* text) {
    std::u16string wide = ce::Utf8ToUtf16(text);
    auto* out = static_cast<WCHAR*>(LocalAlloc(LPTR, (wide.size() + 1) * sizeof(WCHAR)));
    if (out) std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return out;
}

HRESULT FreeDeviceList(RDD* devices) {
    while (devices) {
        RDD* next = devices->pNext;
        LocalFree(devices->pszDeviceName);
        LocalFree(devices->pszDisplayName);
        LocalFree(devices);
        devices = next;
    }
    return S_OK;
}

// The radios that [Radios] lists, Wi-Fi first.
HRESULT GetWirelessDevices(RDD** devices, DWORD) {
    if (!devices) return E_INVALIDARG;
    *devices = nullptr;
    if (ce::ProfileGetInt("Radios", "ListFails", 0)) return E_FAIL;
    RDD** tail = devices;
    for (const RadioKind& r : kRadios) {
        if (!ce::ProfileHas("Radios", r.key)) continue;
        auto* d = static_cast<RDD*>(LocalAlloc(LPTR, sizeof(RDD)));
        if (!d) {
            FreeDeviceList(*devices);
            *devices = nullptr;
            return E_OUTOFMEMORY;
        }
        d->DeviceType = r.type;
        d->dwState = DWORD(ce::ProfileGetInt("Radios", r.key, 0));
        d->dwDesired = d->dwState;
        d->pszDeviceName = LocalText(r.key);
        d->pszDisplayName = LocalText(r.key);
        *tail = d;
        tail = &d->pNext;
    }
    return S_OK;
}

HRESULT ChangeRadioState(RDD* device, DWORD state, DWORD saveAction) {
    if (!device) return E_INVALIDARG;
    const char* key = RadioKey(device->DeviceType);
    if (!key) return E_INVALIDARG;
    if (ce::ProfileGetInt("Radios", "ChangeFails", 0)) {
        ce::JournalWrite("radio " + std::string(key) + " " + std::to_string(state) + " refused");
        return E_FAIL;
    }
    ce::ProfileSet("Radios", key, std::to_string(state));
    ce::JournalWrite("radio " + std::string(key) + " " + std::to_string(state) + " save " +
                     std::to_string(saveAction));
    device->dwState = state;
    ce::UpdateWifiAssociation();
    return S_OK;
}

constexpr char16_t kAdapter[] = u"P5001";

BOOL AdapterEnable(LPCWSTR adapter, BOOL enable) {
    if (!adapter || ce::View(adapter) != kAdapter) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    ce::ProfileSet("WlanAdapter", "Enabled", enable ? "1" : "0");
    ce::JournalWrite(std::string("wlan adapter P5001 ") + (enable ? "enabled" : "disabled"));
    ce::UpdateWifiAssociation();
    return TRUE;
}

BOOL AdapterIsEnabled(LPCWSTR adapter, BOOL* enabled) {
    if (!adapter || !enabled || ce::View(adapter) != kAdapter) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    *enabled = ce::ProfileGetInt("WlanAdapter", "Enabled", 0) != 0;
    return TRUE;
}

template <typename F> FARPROC Proc(F f) {
    return reinterpret_cast<FARPROC>(f);
}

} // namespace

namespace ce {

FARPROC RadioService(const char* name) {
    std::string n(name);
    if (n == OrdinalSymbolName(OSSVCS_GET_WIRELESS_DEVICES))
        return Proc(static_cast<PFN_GetWirelessDevices>(GetWirelessDevices));
    if (n == OrdinalSymbolName(OSSVCS_CHANGE_RADIO_STATE))
        return Proc(static_cast<PFN_ChangeRadioState>(ChangeRadioState));
    if (n == OrdinalSymbolName(OSSVCS_FREE_DEVICE_LIST))
        return Proc(static_cast<PFN_FreeDeviceList>(FreeDeviceList));
    return nullptr;
}

FARPROC WlanAdapterService(const char* name) {
    std::string n(name);
    if (n == "GWlanAdapterEnable") return Proc(static_cast<PFN_GWlanAdapterEnable>(AdapterEnable));
    if (n == "GWlanAdapterIsEnabled")
        return Proc(static_cast<PFN_GWlanAdapterIsEnabled>(AdapterIsEnabled));
    return nullptr;
}

} // namespace ce
