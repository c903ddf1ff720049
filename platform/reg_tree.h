// Deleting a registry subtree, value by value when the key refuses to go
// at once.
#pragma once

#include "ce/ce.h"

// Returns the result of the first delete of subkey below parent (0, or 2 when
// it was missing); on any other error removes what can be removed.
LONG DeleteRegistryTree(LPCWSTR subkey, HKEY parent);
