#include "script/dm/remote_control_entry.h"

#include "ce/ce.h"

void DMResetDevice(BOOL hard) {
    if (hard) SetCleanRebootFlag();
    KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr);
}
