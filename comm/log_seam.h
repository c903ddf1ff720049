// Temporary log calls for the communication layer until the program log
// lands; comm code logs only through these names, so the switch is one
// include. The latest lines are kept in memory for the tests.
#pragma once

#include "ce/types.h"

#include <string>
#include <vector>

void LogError(const WCHAR* format, ...);
void LogWarning(const WCHAR* format, ...);
void LogEvent(const WCHAR* format, ...);
void LogDebug(const WCHAR* format, ...);

namespace comm::logseam {
// The latest lines (up to 256) since the last Clear, as UTF-8 with their level prefix.
std::vector<std::string> Lines();
void Clear();
} // namespace comm::logseam
