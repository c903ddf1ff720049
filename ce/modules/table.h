// What the resource calls need from the module table.
#pragma once

#include "ce/runtime/types.h"

#include <memory>
#include <string>
#include <vector>

namespace ce {

struct PeImage;

// The image of a loaded resource-only module; null for other modules and for
// handles that are not (or no longer) loaded, last error ERROR_INVALID_HANDLE
// or ERROR_RESOURCE_DATA_NOT_FOUND.
std::shared_ptr<const PeImage> ModuleImage(HMODULE module);

// The loaded resource-only modules, oldest load first.
std::vector<HMODULE> LoadedResourceModules();

// CString's string loader: the first loaded resource module that has the
// string, as the class library searches its resource chain.
bool LoadStringFromLoadedModules(UINT id, std::u16string* out);

} // namespace ce
