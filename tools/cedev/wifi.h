// cedev's Wi-Fi command: the device's Wi-Fi state as text
// (docs/device-root-wifi.md).
#pragma once

#include <string>

namespace cedev {

// Interfaces, networks in range, preferred lists, association, radios and
// the maker adapter of the current device root.
std::string WifiReport();

} // namespace cedev
