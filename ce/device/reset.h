// Requests that reset or power-cycle the device. None can really happen here:
// the reset recorder writes each to the journal with its arguments and answers
// it from profile.ini section [Reset] (see docs/device-root-reset.md). A
// request that restarts the device ends the process at once, as a power cycle
// would: no exit handlers run and the exit status is kDeviceRestartExitCode.
#pragma once

#include "ce/runtime/types.h"

#include <string>
#include <string_view>

#define IOCTL_HAL_REBOOT 0x0101003C

// The physical address that CEDDK's MmMapIoSpace maps.
using PHYSICAL_ADDRESS = LARGE_INTEGER;

#define POWER_STATE_ON 0x00010000
#define POWER_STATE_OFF 0x00020000
#define POWER_STATE_SUSPEND 0x00200000
#define POWER_STATE_RESET 0x00800000
#define POWER_FORCE 0x00001000

// Served as exports of the built-in "COREDLL.DLL": SetSystemPowerState by
// name, the clean-boot request by ordinal 615. Programs look both up.
DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options);
// Flags the next restart as a clean boot; restarts nothing itself.
BOOL CleanBootRequest();

namespace ce {

// The exit status of a process that restarted the device.
constexpr int kDeviceRestartExitCode = 86;

// What a request does when profile.ini says nothing about it.
enum class ResetDefault { Succeed, Restart };

// Journals "<request>: <outcome>" and answers it: key names the request in
// [Reset]; its value "restart", "ok" or a Win32 error number (the request
// fails with it) overrides the default. Returns TRUE on success, FALSE with
// the last error set; a restart does not return.
BOOL RecordResetRequest(std::string_view key, std::string_view request, ResetDefault fallback);

// The kernel I/O controls that reset the device (the HAL's reboot and the
// makers' codes): true when code is one of them.
bool IsResetControl(DWORD code);
BOOL ResetKernelControl(DWORD code, LPCVOID in, DWORD inSize);

// Restarts the device as a power cycle would, after journaling what did it.
[[noreturn]] void RestartDevice(std::string_view cause);

extern const bool g_resetExportsRegistered;

} // namespace ce

// Programs find the exports by name or ordinal only; this reference links
// them in.
[[gnu::used]] static const bool* const g_resetExportsAnchor = &ce::g_resetExportsRegistered;
