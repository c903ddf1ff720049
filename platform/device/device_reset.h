// Resetting the device the way its maker requires: the factory of reset
// classes, the reset through it, and the table-free legacy procedure that
// callers run when it reports false.
#pragma once

#include "platform/device/reset_class.h"

// A new reset object for the device type, or null; the caller deletes it.
DeviceSpecific* GetDevice();

namespace DevSpec {
// False when no class fits or the class reported failure: the caller then
// runs ResetDeviceOldMethod with the same type.
bool ResetDevice(int resetType);
} // namespace DevSpec

// True when a reset call reported success (the device is going down); false
// when every call failed, none could be made, or the device must not be
// reset (types 111 and 112).
bool ResetDeviceOldMethod(bool hardReset);

// "SoftReset", "HardReset", "WipeReset", otherwise "UnknownReset".
LPCWSTR GetResetTypeName(int resetType);
