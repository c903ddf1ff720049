// The emulated device's Wi-Fi, kept in profile.ini beside the adapters that
// IP Helper and "UIO1:" report: the wireless interfaces are the adapters with
// Wireless=1, each keeps its preferred list, the radios and the maker adapter
// have their states, and an interface whose radio is on associates with the
// first preferred network in range. See docs/device-root-wifi.md.
#pragma once

#include "ce/net/wzc.h"

#include <string>
#include <vector>

namespace ce {

struct WirelessInterface {
    std::string section; // "Adapter<n>"
    std::string name;
};

std::vector<WirelessInterface> WirelessInterfaces();

// The stored preferred list, in order of preference; records of a bad stored
// text are dropped.
std::vector<WZC_WLAN_CONFIG> PreferredList(const std::string& section);
// Stores the list, journals it and updates the association.
void SetPreferredList(const WirelessInterface& intf, const std::vector<WZC_WLAN_CONFIG>& list);

// [Radios] Wifi when listed, else the maker adapter's [WlanAdapter] Enabled
// when listed, else on.
bool WifiRadioOn();

// Moves every wireless interface's Ssid, Bssid, Rssi, SsidLength and
// Associated keys to what its radio, preferred list and networks in range
// (BssidList) give.
void UpdateWifiAssociation();

// One record as text, for the journal and cedev.
std::string WzcRecordText(const WZC_WLAN_CONFIG& record);

// The WZC stand-in functions behind "wzcsapi.dll", the radio functions behind
// "ossvcs.dll" (by "ordinal_<n>") and the maker's behind "wlanapiwzc.dll".
FARPROC WzcService(const char* name);
FARPROC RadioService(const char* name);
FARPROC WlanAdapterService(const char* name);

} // namespace ce
