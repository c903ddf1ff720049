#include "tools/cedev/defaults.h"

namespace cedev {

namespace {

// One table for every area; each area's document describes its keys.
const ProfileDefault kPlainDevice[] = {
    // GetVersionEx, SystemParametersInfo 257/258/262, GetLocaleInfo
    {"Device", "OSMajor", "5"},
    {"Device", "OSMinor", "2"},
    {"Device", "OSBuild", "1236"},
    {"Device", "ServicePack", ""},
    {"Device", "PlatformType", "PocketPC"},
    {"Device", "OEMInfo", "Tagstage Emulated Device"},
    {"Device", "Manufacturer", "Tagstage"},
    {"Device", "Locale", "0409"},
    // GetModuleFileName of the program
    {"Module", "Path", "\\Windows\\Tagstage.exe"},
    // GetSystemPowerStatusEx: on AC, battery high and full
    {"Power", "ACLineStatus", "1"},
    {"Power", "BatteryFlag", "1"},
    {"Power", "BatteryLifePercent", "100"},
    // No mounted volumes; the temporary folder
    {"Volumes", "List", ""},
    {"Files", "TempPath", "\\Temp\\"},
    // Local time equals UTC
    {"Clock", "LocalOffsetMinutes", "0"},
};

} // namespace

std::span<const ProfileDefault> PlainDeviceProfile() {
    return kPlainDevice;
}

} // namespace cedev
