// The emulated device's folder: its file system, registry, profile and journal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ce {

// TAGSTAGE_DEVICE_ROOT, default "./device"; created on first use. The path
// stays valid to the end of the process: a caller that only reads it or
// builds on it copies nothing.
const std::filesystem::path& DeviceRoot();

// The host folder that holds the device's file system ("<root>/fs").
const std::filesystem::path& DeviceFsRoot();

// The same as texts, and the path of profile.ini, for the callers of every
// file call: no path is built. A text stays valid to the end of the process.
const std::string& DeviceRootText();
const std::string& DeviceFsRootText();
const std::string& DeviceProfileText();

// profile.ini: the facts the platform reports. Sections and keys compare
// without case; values are UTF-8 text.
std::string ProfileGet(std::string_view section, std::string_view key,
                       std::string_view fallback = {});
// The values of count keys of one section from one look at the file (empty
// for a key that is not there).
void ProfileGetEach(std::string_view section, const std::string_view* keys, std::string* values,
                    size_t count);
long long ProfileGetInt(std::string_view section, std::string_view key, long long fallback);
bool ProfileHas(std::string_view section, std::string_view key);
void ProfileSet(std::string_view section, std::string_view key, std::string_view value);

// Appends one line to the journal of requests that cannot really happen here.
void JournalWrite(std::string_view line);
std::string JournalRead();

} // namespace ce
