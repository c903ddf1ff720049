#include "ce/net/wifi_state.h"

#include "ce/device/adapters.h"
#include "ce/device/facts.h"
#include "ce/device/root.h"

#include <cstdio>
#include <cstring>

namespace ce {

namespace {

std::string Hex(const BYTE* data, size_t size, const char* between = "") {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        if (i && *between) out += between;
        std::snprintf(pair, sizeof pair, "%02X", data[i]);
        out += pair;
    }
    return out;
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(by, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string SsidText(const NDIS_802_11_SSID& ssid) {
    return std::string(reinterpret_cast<const char*>(ssid.Ssid),
                       std::min<ULONG>(ssid.SsidLength, 32));
}

} // namespace

std::vector<WirelessInterface> WirelessInterfaces() {
    std::vector<WirelessInterface> out;
    for (const DeviceAdapter& a : DeviceAdapters())
        if (!a.section.empty() && ProfileGetInt(a.section, "Wireless", 0) != 0)
            out.push_back({a.section, a.name});
    return out;
}

std::vector<WZC_WLAN_CONFIG> PreferredList(const std::string& section) {
    std::vector<WZC_WLAN_CONFIG> list;
    auto bytes = ParseHexBytes(ProfileGet(section, "Preferred"));
    if (!bytes) return list;
    for (size_t at = 0; at + sizeof(WZC_WLAN_CONFIG) <= bytes->size();
         at += sizeof(WZC_WLAN_CONFIG)) {
        WZC_WLAN_CONFIG record;
        std::memcpy(&record, bytes->data() + at, sizeof record);
        list.push_back(record);
    }
    return list;
}

void SetPreferredList(const WirelessInterface& intf, const std::vector<WZC_WLAN_CONFIG>& list) {
    std::string names;
    for (const WZC_WLAN_CONFIG& record : list)
        names += (names.empty() ? "" : ", ") + SsidText(record.Ssid);
    ProfileSet(intf.section, "Preferred",
               list.empty() ? std::string()
                            : Hex(reinterpret_cast<const BYTE*>(list.data()),
                                  list.size() * sizeof(WZC_WLAN_CONFIG)));
    JournalWrite("wzc " + intf.name + " preferred " + std::to_string(list.size()) +
                 (names.empty() ? "" : ": " + names));
    UpdateWifiAssociation();
}

bool WifiRadioOn() {
    if (ProfileHas("Radios", "Wifi")) return ProfileGetInt("Radios", "Wifi", 0) != 0;
    if (ProfileHas("WlanAdapter", "Enabled"))
        return ProfileGetInt("WlanAdapter", "Enabled", 0) != 0;
    return true;
}

void UpdateWifiAssociation() {
    bool radioOn = WifiRadioOn();
    for (const WirelessInterface& intf : WirelessInterfaces()) {
        std::string ssid, bssid, rssi;
        bool associated = false;
        if (radioOn) {
            std::vector<std::string> inRange = Split(ProfileGet(intf.section, "BssidList"), '|');
            for (const WZC_WLAN_CONFIG& record : PreferredList(intf.section)) {
                std::string want = SsidText(record.Ssid);
                for (const std::string& entry : inRange) {
                    std::vector<std::string> f = Split(entry, '/');
                    if (f.size() < 3 || f[2] != want) continue;
                    ssid = want;
                    bssid = f[0];
                    rssi = f[1];
                    associated = true;
                    break;
                }
                if (associated) break;
            }
        }
        bool was = ProfileGetInt(intf.section, "Associated", 0) != 0;
        if (!associated && !was) continue;
        if (associated && (!was || ProfileGet(intf.section, "Ssid") != ssid ||
                           ProfileGet(intf.section, "Bssid") != bssid))
            JournalWrite("wifi " + intf.name + " associated with " + ssid + " " + bssid);
        else if (!associated)
            JournalWrite("wifi " + intf.name + " disassociated");
        ProfileSet(intf.section, "Associated", associated ? "1" : "0");
        ProfileSet(intf.section, "Ssid", ssid);
        ProfileSet(intf.section, "SsidLength", std::to_string(associated ? ssid.size() : 32));
        ProfileSet(intf.section, "Bssid", bssid);
        ProfileSet(intf.section, "Rssi", rssi);
    }
}

std::string WzcRecordText(const WZC_WLAN_CONFIG& r) {
    BYTE key[WZCCTL_MAX_WEPK_MATERIAL];
    for (int i = 0; i < WZCCTL_MAX_WEPK_MATERIAL; ++i)
        key[i] = r.KeyMaterial[i] ^ kWzcKeyMaterialPattern[(7 * i) % 13];
    ULONG keyLength = std::min<ULONG>(r.KeyLength, WZCCTL_MAX_WEPK_MATERIAL);
    char flags[64];
    std::snprintf(flags, sizeof flags, "flags=0x%X privacy=%u auth=%u infra=%u", r.dwCtlFlags,
                  r.Privacy, r.AuthenticationMode, r.InfrastructureMode);
    char eap[96];
    std::snprintf(eap, sizeof eap, "802.1x=%d eapflags=0x%X eaptype=%u mcast=%u",
                  r.EapolParams.bEnable8021x, r.EapolParams.dwEapFlags, r.EapolParams.dwEapType,
                  r.dwWPAMCastCipher);
    return "ssid=\"" + SsidText(r.Ssid) + "\" " + flags +
           " keyindex=" + std::to_string(r.KeyIndex) + " keylength=" + std::to_string(r.KeyLength) +
           " key=" + Hex(key, keyLength) + " " + eap;
}

} // namespace ce
