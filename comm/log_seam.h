// The communication layer's tests read the lines it logs through the program
// log's observer hook. The latest lines are kept in memory.
#pragma once

#include "ce/types.h"
#include "platform/log.h"

#include <string>
#include <vector>

namespace comm::logseam {
// The latest lines (up to 256) since the last Clear, as UTF-8 with their level prefix.
std::vector<std::string> Lines();
void Clear();
} // namespace comm::logseam
