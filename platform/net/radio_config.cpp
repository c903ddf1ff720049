#include "platform/net/radio_config.h"

#include "platform/log.h"

const WCHAR kAdapterSwitchModel[] = u"GOTIVE SQ31 1.66";

namespace {

constexpr WCHAR kAdapterName[] = u"P5001";

// Loaded for one switch, process-wide.
HMODULE g_hOssvcs = nullptr;
PFN_GetWirelessDevices g_pfnGetWirelessDevices = nullptr;
PFN_ChangeRadioState g_pfnChangeRadioState = nullptr;
PFN_FreeDeviceList g_pfnFreeDeviceList = nullptr;

} // namespace

BOOL IsAdapterSwitchModel() {
    WCHAR oem[MAX_PATH] = {};
    if (!SystemParametersInfo(SPI_GETOEMINFO, MAX_PATH, oem, 0)) oem[0] = 0;
    return wcscmp(oem, kAdapterSwitchModel) == 0;
}

int EnableWlanAdapter(int state) {
    HMODULE lib = LoadLibrary(u"wlanapiwzc.dll");
    if (!lib) return 0;
    auto enable =
        reinterpret_cast<PFN_GWlanAdapterEnable>(GetProcAddress(lib, u"GWlanAdapterEnable"));
    if (enable) enable(kAdapterName, state == 1 ? TRUE : FALSE);
    FreeLibrary(lib);
    return 0;
}

BOOL RadioConfig::LoadRadioLibrary() {
    g_hOssvcs = LoadLibrary(u"ossvcs.dll");
    if (g_hOssvcs) {
        g_pfnGetWirelessDevices = reinterpret_cast<PFN_GetWirelessDevices>(
            GetProcAddress(g_hOssvcs, MAKEINTRESOURCE(OSSVCS_GET_WIRELESS_DEVICES)));
        g_pfnChangeRadioState = reinterpret_cast<PFN_ChangeRadioState>(
            GetProcAddress(g_hOssvcs, MAKEINTRESOURCE(OSSVCS_CHANGE_RADIO_STATE)));
        g_pfnFreeDeviceList = reinterpret_cast<PFN_FreeDeviceList>(
            GetProcAddress(g_hOssvcs, MAKEINTRESOURCE(OSSVCS_FREE_DEVICE_LIST)));
    }
    return g_pfnGetWirelessDevices && g_pfnChangeRadioState && g_pfnFreeDeviceList;
}

void RadioConfig::UnloadRadioLibrary() {
    if (g_hOssvcs) FreeLibrary(g_hOssvcs);
    g_hOssvcs = nullptr;
    g_pfnGetWirelessDevices = nullptr;
    g_pfnChangeRadioState = nullptr;
    g_pfnFreeDeviceList = nullptr;
}

int RadioConfig::Load(int state) {
    if (IsAdapterSwitchModel()) {
        EnableWlanAdapter(state == 1 ? 1 : 2);
        return 0;
    }
    int wanted = state == 1 ? 1 : 0;
    int result = 1;
    if (!LoadRadioLibrary()) {
        LogError(u"RadioConfig::Load Dll Error\r\n");
    } else {
        DWORD after = kNoWifiRadio;
        // A listed Wi-Fi radio that did not reach the state is a failure too;
        // with none listed there is nothing more to switch.
        if (GetWDevState(wanted, &after) >= 0 && (after == DWORD(wanted) || after == kNoWifiRadio))
            result = 0;
    }
    UnloadRadioLibrary();
    if (result)
        LogError(wanted ? u"ApplyZeroConfig::Error: Could not turn on WiFi Radio"
                        : u"ApplyZeroConfig::Error: Could not turn off WiFi Radio");
    return result;
}

int RadioConfig::GetWDevState(int wifi, DWORD* after) {
    DWORD w = 0, p = 0, b = 0;
    if (QueryStates(&w, &p, &b) != 0) {
        LogError(u"RadioConfig::GetWDevState Error");
        return -1;
    }
    LogEvent(u"Current Status: Wifi=%d Phone=%d BT=%d", int(w), int(p), int(b));
    LogEvent(u"Set To Status: Wifi=%d Phone=%d BT=%d", wifi, 2, 2);
    if (wifi != 2 && DWORD(wifi) != w) {
        LogEvent(u"Set WLAN %d", wifi);
        SetDeviceState(RADIODEVICES_MANAGED, DWORD(wifi));
    }
    Sleep(3000);
    DWORD listed = kNoWifiRadio;
    if (QueryStates(&listed, &p, &b) != 0) {
        LogError(u"GetWDevState Error");
        return -1;
    }
    if (listed != kNoWifiRadio) w = listed;
    LogEvent(u"RadioConfig status Wifi=%d Phone=%d BT=%d", int(w), int(p), int(b));
    if (after) *after = listed;
    UnloadRadioLibrary();
    return 0;
}

int RadioConfig::SetDeviceState(DWORD deviceType, DWORD state) {
    if (!g_pfnGetWirelessDevices || !g_pfnChangeRadioState || !g_pfnFreeDeviceList) return -1;
    RDD* devices = nullptr;
    if (FAILED(g_pfnGetWirelessDevices(&devices, 0))) return -1;
    int result = 0;
    for (RDD* d = devices; d; d = d->pNext)
        if (d->DeviceType == deviceType &&
            FAILED(g_pfnChangeRadioState(d, state, RADIODEVICES_PRE_SAVE)))
            result = -2;
    g_pfnFreeDeviceList(devices);
    return result;
}

int RadioConfig::QueryStates(DWORD* wifi, DWORD* phone, DWORD* bluetooth) {
    if (!g_pfnGetWirelessDevices || !g_pfnFreeDeviceList) return -1;
    RDD* devices = nullptr;
    if (FAILED(g_pfnGetWirelessDevices(&devices, 0))) return -1;
    for (RDD* d = devices; d; d = d->pNext) {
        if (d->DeviceType == RADIODEVICES_MANAGED && wifi) *wifi = d->dwState;
        if (d->DeviceType == RADIODEVICES_PHONE && phone) *phone = d->dwState;
        if (d->DeviceType == RADIODEVICES_BLUETOOTH && bluetooth) *bluetooth = d->dwState;
    }
    g_pfnFreeDeviceList(devices);
    return 0;
}
