// cedev's Wi-Fi commands: installing the project's optional libraries on a
// device, and the device's Wi-Fi state as text (docs/device-root-wifi.md).
#pragma once

#include <string>

namespace cedev {

// name: "wzcsapi.dll", "ossvcs.dll" or "wlanapiwzc.dll"; into "\Windows".
bool InstallLibrary(const std::string& name, std::string& error);

// Interfaces, networks in range, preferred lists, association, radios and
// the maker adapter of the current device root.
std::string WifiReport();

} // namespace cedev
