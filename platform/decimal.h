// The one decimal parser for numbers kept as text (registry, INI files).
#pragma once

#include "ce/ce.h"

// Accepts "0" or a digit 1-9 followed by digits; without strict, white space
// around the number is allowed. The 32-bit overflow value 4294967295 is
// refused. number := 0 when refused.
BOOL ParseDecimalStrict(DWORD* number, LPCWSTR text, BOOL strict);
