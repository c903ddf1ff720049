// The reset recorder. A device reset cannot happen here: a reset request
// writes its journal line and ends the process at once, as a power cycle
// would: no exit handlers run, what is durable (files, registry, journal)
// stays, nothing more. The process ends with kResetExitStatus.
//   KernelIoControl(IOCTL_HAL_REBOOT)   "Reset soft", or "Reset hard" after
//                                       SetCleanRebootFlag in this process
// profile.ini [Reset] Fail=1 makes reset requests fail with
// ERROR_NOT_SUPPORTED (the process goes on). See docs/device-root-system.md.
#pragma once

#include "ce/runtime/types.h"

#define IOCTL_HAL_REBOOT 0x0101003C

// The next restart clears the object store (a hard reset).
void SetCleanRebootFlag();

namespace ce {

constexpr int kResetExitStatus = 86;

// Records the reboot and ends the process; FALSE when the profile refuses.
BOOL RecordReboot();

} // namespace ce
