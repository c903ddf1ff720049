// I/O controls on device files opened by name ("UIO1:").
#pragma once

#include "ce/runtime/handles.h"
#include "ce/runtime/types.h"

namespace ce {

// A device file object that answers I/O controls.
class IoControlDevice : public KernelObject {
  public:
    // The platform's contract: TRUE with *returned set, or FALSE with the
    // last error set.
    virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned) = 0;
};

} // namespace ce

// A handle that is no device: ERROR_INVALID_HANDLE; a device that does not
// know the code: ERROR_INVALID_FUNCTION (or what the device says).
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPVOID overlapped);
