#include "ce/device/io.h"

#include "ce/runtime/errors.h"
#include "ce/net/ndis.h"

namespace {
// Whoever issues I/O controls can open the device's drivers.
const bool kDrivers = ce::RegisterNdisDriver();
} // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPVOID) {
    (void)kDrivers;
    if (returned) *returned = 0;
    auto object = ce::HandleAs<ce::IoControlDevice>(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->IoControl(code, in, inSize, out, outSize, returned);
}
