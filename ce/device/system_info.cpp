#include "ce/device/system_info.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A plain device (as cedev init writes it) when the profile is silent.
constexpr long long kDefaultMajor = 5;
constexpr long long kDefaultMinor = 2;
constexpr long long kDefaultBuild = 1236;

} // namespace

BOOL GetVersionEx(LPOSVERSIONINFO info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion =
        static_cast<DWORD>(ce::ProfileGetInt("Device", "OSMajor", kDefaultMajor));
    info->dwMinorVersion =
        static_cast<DWORD>(ce::ProfileGetInt("Device", "OSMinor", kDefaultMinor));
    info->dwBuildNumber = static_cast<DWORD>(ce::ProfileGetInt("Device", "OSBuild", kDefaultBuild));
    info->dwPlatformId = VER_PLATFORM_WIN32_CE;
    std::u16string pack = ce::Utf8ToUtf16(ce::ProfileGet("Device", "ServicePack"));
    size_t n = std::min<size_t>(pack.size(), 127);
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    std::memcpy(info->szCSDVersion, pack.data(), n * sizeof(WCHAR));
    return TRUE;
}
