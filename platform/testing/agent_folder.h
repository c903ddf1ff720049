// A device whose agent folder is "\IPSM", as the bootstrap step leaves it, and
// the way back to no agent folder at all.
#pragma once

#include "platform/agent_ini_path.h"
#include "platform/config/bootstrap_settings.h"

#include "ce/testing/fresh_device.h"

#include <filesystem>

namespace platform_testing {

inline void UseAgentFolder(const ce::testing::FreshDevice& device) {
    std::filesystem::create_directories(device.Fs() / "IPSM");
    g_bootstrapSettings.ZdaDir = u"\\IPSM";
    g_bootstrapSettings.Loaded = 1;
    wcscpy(g_szAgentIniPath, u"\\IPSM\\zda.ini");
}

inline void ForgetAgentFolder() {
    g_bootstrapSettings = BootstrapSettings{};
    g_szAgentIniPath[0] = 0;
}

} // namespace platform_testing
