// Temporary file calls for the block files and the snapshot cache until the
// files layer lands (find, open for I/O, read, write, close, delete); then
// this file goes and its callers use those calls. Paths are device paths.
#pragma once

#include "ce/types.h"

#include <cstdio>

namespace comm::fileseam {

// Size of an existing file; false when there is none.
bool Find(const WCHAR* path, ULONGLONG& size);
// Reading, or writing created or truncated; null on failure (last error set).
std::FILE* Open(const WCHAR* path, bool write);
// Count read (0 at the end), or -1 on failure.
long Read(std::FILE* f, void* buffer, DWORD n);
bool Write(std::FILE* f, const void* buffer, DWORD n);
void Close(std::FILE* f);
bool Delete(const WCHAR* path);
// Creates one folder level; an existing one is fine.
bool CreateFolder(const WCHAR* path);

} // namespace comm::fileseam
