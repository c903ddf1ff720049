// Plain file calls of the block files and the snapshot cache: find, open,
// read, write, delete, create a folder. Unlike the platform's OpenFileForIO
// they neither log nor clear the read-only attribute: each caller reports its
// own failures in its own words, and a missing cache is an ordinary event.
// Handles are closed with CloseHandle (ScopedHandle).
#pragma once

#include "ce/ce.h"

namespace comm::plainfile {

// Size of an existing file; false when there is none (last error set).
bool Find(const WCHAR* path, ULONGLONG& size);
// Reading (share read), or writing created or truncated (share read and
// write); INVALID_HANDLE_VALUE on failure with the last error kept.
HANDLE Open(const WCHAR* path, bool write);
// Count read (0 at the end), or -1 on failure.
long Read(HANDLE f, void* buffer, DWORD n);
// A short write is a failure.
bool Write(HANDLE f, const void* buffer, DWORD n);
bool Delete(const WCHAR* path);
// Creates one folder level; an existing one is fine.
bool CreateFolder(const WCHAR* path);

} // namespace comm::plainfile
