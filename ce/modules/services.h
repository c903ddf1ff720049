// Optional libraries that the project builds (docs/device-root-wifi.md) are
// thin shared objects: their exports forward to functions of the stand-in,
// which the loader hands them through ce_module_attach when it opens them.
#pragma once

#include "ce/runtime/types.h"

namespace ce {

// The function a library's export forwards to, or null.
using ModuleServiceFinder = FARPROC (*)(const char* dll, const char* name);
FARPROC FindModuleService(const char* dll, const char* name);

} // namespace ce

// What such a library exports for the loader.
extern "C" {
using PFN_ce_module_attach = void (*)(ce::ModuleServiceFinder finder);
}
