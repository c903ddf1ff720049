#include "script/dm/remote_control_entry.h"

#include "platform/device/device_reset.h"

// The maker's reset first; its table-free fall-back when that reports false.
void DMResetDevice(BOOL hard) {
    if (!DevSpec::ResetDevice(hard ? 1 : 0)) ResetDeviceOldMethod(hard != FALSE);
}
