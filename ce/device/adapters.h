// The emulated device's network adapters, shared by IP Helper and the NDIS
// driver: profile.ini [Adapters] and one [Adapter<n>] section each, or the
// host's interfaces when [Adapters] Source=host.
#pragma once

#include "ce/runtime/types.h"

#include <optional>
#include <string>
#include <vector>

namespace ce {

struct DeviceAdapter {
    std::string section; // "Adapter<n>"; empty for a host interface
    std::string name;
    std::string description;
    std::vector<BYTE> mac;
    DWORD index = 0;
    UINT type = 6;
    bool dhcp = false;
    std::string ip = "0.0.0.0";
    std::string mask = "0.0.0.0";
    std::string gateway;
};

std::vector<DeviceAdapter> DeviceAdapters();

// The profile section that describes the adapter of this name (without
// case), for its NDIS answers; empty when none.
std::string AdapterSectionByName(const std::string& name);

} // namespace ce
