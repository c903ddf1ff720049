// Copying the product's agent registry tree into the edition's.
#pragma once

#include "ce/ce.h"

// The product agent key, whose subkeys the copy reads by full path.
extern const WCHAR kProductAgentKey[];
extern const WCHAR kEditionAgentKey[];

// Copies the values of source and of its direct subkeys into target\subkey.
// source stays open (the caller closes it). Returns the last registry result.
LONG CopyRegistryTree(HKEY source, HKEY target, LPCWSTR subkey);
