// System special folders through the shell library, with a default.
#pragma once

#include "ce/ce.h"

// buffer: MAX_PATH characters. On success the system's path alone; when the
// shell library or a call fails, defaultPath followed by suffix (may be null).
// TRUE when the system's path was obtained.
BOOL GetSpecialFolderPath(WCHAR* buffer, int folder, LPCWSTR defaultPath, LPCWSTR suffix);
