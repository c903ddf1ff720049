// The shell library "AygShell.dll" of the emulated device, optional and
// absent by default (docs/device-root-system.md): policies and the
// provisioning documents are answered from profile.ini [AygShell].
#pragma once

#include "ce/runtime/types.h"

// The entry points "AygShell.dll" exports.
using PFN_QueryPolicy = HRESULT (*)(DWORD policy, DWORD* value);
using PFN_DMProcessConfigXML = HRESULT (*)(LPCWSTR xml, DWORD flags, LPWSTR* result);

namespace ce {

// The stand-in function behind an export of "AygShell.dll", or null.
FARPROC AygShellService(const char* name);

} // namespace ce
