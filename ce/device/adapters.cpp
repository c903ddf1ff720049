#include "ce/device/adapters.h"

#include "ce/device/facts.h"
#include "ce/device/root.h"

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netpacket/packet.h>
#include <strings.h>

namespace ce {

namespace {

std::vector<DeviceAdapter> HostAdapters() {
    std::map<std::string, DeviceAdapter> byName;
    std::vector<std::string> order;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_name || !i->ifa_addr) continue;
        std::string name = i->ifa_name;
        if (!byName.count(name)) {
            order.push_back(name);
            DeviceAdapter& a = byName[name];
            a.name = name;
            a.description = name;
            a.index = ::if_nametoindex(name.c_str());
            a.type = (i->ifa_flags & IFF_LOOPBACK) ? 24 : 6;
        }
        DeviceAdapter& a = byName[name];
        if (i->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            a.mac.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
        } else if (i->ifa_addr->sa_family == AF_INET && a.ip == "0.0.0.0") {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                        sizeof text);
            a.ip = text;
            if (i->ifa_netmask) {
                ::inet_ntop(AF_INET,
                            &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, text,
                            sizeof text);
                a.mask = text;
            }
        }
    }
    ::freeifaddrs(list);
    std::vector<DeviceAdapter> out;
    for (const std::string& name : order)
        out.push_back(byName[name]);
    return out;
}

} // namespace

std::vector<DeviceAdapter> DeviceAdapters() {
    if (::strcasecmp(ProfileGet("Adapters", "Source", "profile").c_str(), "host") == 0)
        return HostAdapters();
    std::vector<DeviceAdapter> out;
    long long count = ProfileGetInt("Adapters", "Count", 0);
    for (long long n = 1; n <= count && n <= 64; ++n) {
        std::string section = "Adapter" + std::to_string(n);
        DeviceAdapter a;
        a.section = section;
        a.name = ProfileGet(section, "Name");
        a.description = ProfileGet(section, "Description", a.name);
        a.mac = ParseHexBytes(ProfileGet(section, "Mac")).value_or(std::vector<BYTE>{});
        if (a.mac.size() > 8) a.mac.resize(8);
        a.index = DWORD(ProfileGetInt(section, "Index", n));
        a.type = UINT(ProfileGetInt(section, "Type", 6));
        a.dhcp = ProfileGetInt(section, "Dhcp", 0) != 0;
        a.ip = ProfileGet(section, "Ip", "0.0.0.0");
        a.mask = ProfileGet(section, "Mask", "0.0.0.0");
        a.gateway = ProfileGet(section, "Gateway");
        out.push_back(a);
    }
    return out;
}

std::string AdapterSectionByName(const std::string& name) {
    long long count = ProfileGetInt("Adapters", "Count", 0);
    for (long long n = 1; n <= count && n <= 64; ++n) {
        std::string section = "Adapter" + std::to_string(n);
        if (::strcasecmp(ProfileGet(section, "Name").c_str(), name.c_str()) == 0) return section;
    }
    return {};
}

} // namespace ce
