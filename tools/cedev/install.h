// cedev install: one of the project's optional libraries copied into a
// device's "\Windows" (docs/cedev.md).
#pragma once

#include <string>

namespace cedev {

// name: "wzcsapi.dll", "ossvcs.dll", "wlanapiwzc.dll" or "AygShell.dll".
bool InstallLibrary(const std::string& name, std::string& error);

} // namespace cedev
