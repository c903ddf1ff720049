// Device facts the platform reports through system parameters and the HAL's
// kernel I/O controls, answered from profile.ini section [Device]:
//   PlatformType=PocketPC          SystemParametersInfo 257
//   OEMInfo=...                    258
//   Manufacturer=...               262
//   SystemUuid=<32 hex digits>     263 (absent: the query fails)
//   HalUuid=<32 hex digits>        IOCTL_HAL_GET_UUID
//   HalDeviceId=<hex bytes>        IOCTL_HAL_GET_DEVICEID: the whole answer
//   ProcessorName=...              processor information (name field)
// A fact that is absent fails its query with ERROR_NOT_SUPPORTED. See
// docs/device-root-facts.md.
#pragma once

#include "ce/runtime/types.h"

#include <optional>
#include <string>
#include <vector>

#define SPI_GETPLATFORMTYPE 257
#define SPI_GETOEMINFO 258
#define SPI_GETPLATFORMMANUFACTURER 262
#define SPI_GETUUID 263

#define IOCTL_HAL_GET_UUID 0x01010034
#define IOCTL_HAL_GET_DEVICEID 0x01010054
#define IOCTL_PROCESSOR_INFORMATION 0x01010064

// Text queries: param is the buffer's size in characters; the text is cut to
// fit with its terminator. SPI_GETUUID: param is the size in bytes (16).
BOOL SystemParametersInfo(UINT action, UINT param, PVOID data, UINT winIni);

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned);

namespace ce {

// "0A1b..." to bytes; nothing for an odd length or a non-hex digit. Blanks,
// "-" and ":" between digit pairs are ignored.
std::optional<std::vector<BYTE>> ParseHexBytes(const std::string& text);

} // namespace ce
