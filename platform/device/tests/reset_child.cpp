// The child side of the reset tests: sets the device type, runs the reset the
// way the DM server's reset commands do and tells the parent each result.
#include "platform/device/device_reset.h"
#include "platform/device/device_type.h"

#include "ce/testing/child_process.h"

#include <string>

namespace {

int RunReset() {
    const auto& command = ce::testing::ChildCommand();
    const std::string& job = command.at(1);
    SetDeviceIdForTest(std::stoi(command.at(2)));
    int resetType = std::stoi(command.at(3));
    if (job == "device") {
        bool result = DevSpec::ResetDevice(resetType);
        ce::testing::TellParent(std::string("ResetDevice ") + (result ? "1" : "0"));
        if (result) return 0;
    }
    bool old = ResetDeviceOldMethod(resetType != SoftResetType);
    ce::testing::TellParent(std::string("OldMethod ") + (old ? "1" : "0"));
    return 0;
}

const bool g_registered = ce::testing::RegisterChildJob("reset-run", RunReset);

} // namespace
