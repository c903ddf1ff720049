// One handle table for every kind of kernel object (files, mutexes, events,
// threads, processes, mappings, find searches, devices).
#pragma once

#include "ce/runtime/types.h"

#include <memory>

namespace ce {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Called when CloseHandle drops this handle (the object itself may live on
    // in other handles).
    virtual void OnHandleClosed() {}
};

// Issues a new handle for the object. Handle values are never reused within a
// process, so a stale handle fails instead of reaching another object.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (last error ERROR_INVALID_HANDLE) when
// the handle is unknown or of another kind.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T> std::shared_ptr<T> HandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle; false when it was not open.
bool ReleaseHandle(HANDLE handle);

} // namespace ce

BOOL CloseHandle(HANDLE handle);
