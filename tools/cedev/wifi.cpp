#include "tools/cedev/wifi.h"

#include "ce/ce.h"
#include "ce/net/wifi_state.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace cedev {

namespace {

const char* const kLibraries[] = {"wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll"};

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (!s.empty()) {
        size_t at = s.find(by, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

} // namespace

std::string WifiReport() {
    std::string out;
    std::vector<ce::WirelessInterface> all = ce::WirelessInterfaces();
    if (all.empty()) out += "no wireless interface\n";
    for (const ce::WirelessInterface& intf : all) {
        out += "interface " + intf.name + " [" + intf.section + "]\n";
        if (ce::ProfileGetInt(intf.section, "Associated", 0))
            out += "  associated with \"" + ce::ProfileGet(intf.section, "Ssid") + "\" " +
                   ce::ProfileGet(intf.section, "Bssid") + " rssi " +
                   ce::ProfileGet(intf.section, "Rssi") + "\n";
        else
            out += "  not associated\n";
        for (const std::string& entry : Split(ce::ProfileGet(intf.section, "BssidList"), '|')) {
            std::vector<std::string> f = Split(entry, '/');
            f.resize(4);
            out +=
                "  in range \"" + f[2] + "\" " + f[0] + " rssi " + f[1] + " privacy " + f[3] + "\n";
        }
        std::vector<WZC_WLAN_CONFIG> list = ce::PreferredList(intf.section);
        out += "  preferred " + std::to_string(list.size()) + "\n";
        for (size_t i = 0; i < list.size(); ++i)
            out += "    " + std::to_string(i + 1) + ". " + ce::WzcRecordText(list[i]) + "\n";
    }
    std::string radios;
    for (const char* key : {"Wifi", "Phone", "Bluetooth"})
        if (ce::ProfileHas("Radios", key))
            radios += std::string(" ") + key + "=" + ce::ProfileGet("Radios", key);
    out += "radios" + (radios.empty() ? std::string(" none") : radios) + "\n";
    if (ce::ProfileHas("WlanAdapter", "Enabled"))
        out += std::string("adapter P5001 ") +
               (ce::ProfileGetInt("WlanAdapter", "Enabled", 0) ? "enabled" : "disabled") + "\n";
    std::string libraries;
    for (const char* lib : kLibraries)
        if (fs::exists(ce::DeviceFsRoot() / "Windows" / lib)) libraries += std::string(" ") + lib;
    out += "libraries" + (libraries.empty() ? std::string(" none") : libraries) + "\n";
    return out;
}

} // namespace cedev
