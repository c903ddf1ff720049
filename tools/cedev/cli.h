// The commands of cedev, the device-root tool (docs/cedev.md).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cedev {

// Exit codes: 0 done, 1 the command failed, 2 bad use.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace cedev
