// Key paths and the names of the four roots, shared by the registry and the
// device tools.
#pragma once

#include "ce/runtime/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace ce::reg {

// The levels of a key path: leading, trailing and doubled "\" are dropped.
std::vector<std::u16string_view> SplitKeyPath(std::u16string_view path);

// HKEY_LOCAL_MACHINE or HKLM (any case) and the like; null when unknown.
HKEY PredefinedByName(std::u16string_view name);
// "HKEY_LOCAL_MACHINE" and the like; empty for other handles.
std::u16string_view PredefinedName(HKEY key);

// The name as the store keeps it for lookups: every unit through
// SmallKeyUnit (ce/runtime/case_fold.h), so names equal without case give
// the same key and ASCII names their small letters.
std::u16string FoldName(std::u16string_view name);

} // namespace ce::reg
