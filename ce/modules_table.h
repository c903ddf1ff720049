// What the resource calls need from the module table.
#pragma once

#include "ce/types.h"

#include <memory>

namespace ce {

struct PeImage;

// The image of a loaded resource-only module; null for other modules and for
// handles that are not (or no longer) loaded, last error ERROR_INVALID_HANDLE
// or ERROR_RESOURCE_DATA_NOT_FOUND.
std::shared_ptr<const PeImage> ModuleImage(HMODULE module);

} // namespace ce
