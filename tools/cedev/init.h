// `cedev init ROOT`: a plain device.
#pragma once

#include <filesystem>
#include <string>

namespace cedev {

// Creates the folders, adds the profile defaults that are not set yet and
// installs the resource libraries that were built. ROOT must be the current
// device root.
bool InitDevice(const std::filesystem::path& root, std::string& error);

} // namespace cedev
