// `cedev reg dump` and `cedev reg import` over the current device root.
#pragma once

#include "tools/cedev/reg_text.h"

#include <optional>
#include <string>

namespace cedev {

// The text of one key's subtree, or of the whole registry (HKLM, HKCU, HKCR,
// HKU) when key is empty.
bool DumpRegistry(const std::optional<KeyPath>& key, std::string& out, std::string& error);

// Applies parsed lines in order; stops at the first failure, naming its line.
bool ApplyRegOps(const std::vector<RegOp>& ops, std::string& error);

} // namespace cedev
