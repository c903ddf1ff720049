// Wireless keys as the profile file "wifisetting" stores them: upper-case hex
// of a block that carries the key in UTF-8 with its length and checksum,
// mixed with a fixed table and a random salt (docs/wifi-constants.md).
#pragma once

#include "ce/ce.h"

// Both buffers hold this many characters.
constexpr int kKeyTextChars = 260;

// The number of hex characters written, or -1 when the text would not fit
// (keys of 120 UTF-8 bytes or more).
int ScrambleKeyText(WCHAR* out, LPCWSTR key);
// The key's stored length in bytes, or -1 for a text that is not a scrambled
// key.
int UnscrambleKeyText(WCHAR* out, LPCWSTR text);
