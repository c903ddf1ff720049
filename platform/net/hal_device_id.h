// The hardware identifier the platform reports (IOCTL_HAL_GET_DEVICEID).
#pragma once

#include "ce/ce.h"

#include <memory>

// 16 bytes that identify the hardware; *kind 1 for a raw 16-byte answer, 0
// for one made of the preset and platform IDs. Null when the platform gives
// none or only zero bytes.
std::unique_ptr<BYTE[]> GetHalDeviceUuid(int* kind);

// "<preset ID hex>-<platform ID hex>", at most 80 characters (buffer: 81).
// FALSE when the platform gives no device-ID record.
BOOL FormatHalDeviceId(LPWSTR buffer);

// The same from an answer already read (the first `returned` bytes of a
// 256-byte buffer); exposed for the fuzz target.
std::unique_ptr<BYTE[]> HalDeviceUuidFrom(const BYTE* answer, DWORD returned, int* kind);
BOOL FormatHalDeviceIdFrom(const BYTE* answer, DWORD returned, LPWSTR buffer);
