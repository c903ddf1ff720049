// The table of built-in system libraries' exports.
#pragma once

#include "ce/runtime/types.h"

#include <string_view>

namespace ce {

bool IsBuiltinModule(std::u16string_view dll);
// Null when the library or the export is not registered.
FARPROC BuiltinExport(std::u16string_view dll, std::u16string_view name);
FARPROC BuiltinExport(std::u16string_view dll, WORD ordinal);

} // namespace ce
