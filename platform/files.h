// Free file, directory and volume helpers. Failures leave the failing call's
// code as the thread's last error.
#pragma once

#include "ce/ce.h"

// Reading: share read. Writing: read-only cleared first, share read and
// write. Logs and returns INVALID_HANDLE_VALUE on failure.
HANDLE OpenFileForIO(LPCWSTR path, BOOL forWrite, DWORD disposition);

// Drops the read-only attribute; TRUE when there was nothing to do.
BOOL ClearReadOnly(LPCWSTR path);

// Null times stay as they are; read-only files are changed too and stay
// read-only.
BOOL SetFileTimesByName(LPCWSTR path, const FILETIME* creation, const FILETIME* lastWrite);

// Creates every folder of path. With skipStorage the mounted-volume names
// ("\Storage", "\Storage Card", "\SD Card") are not created. The platform's
// one-level call is CreateDirectoryW.
BOOL CreateDirectory(LPCWSTR path, BOOL skipStorage);

// Free bytes available to the caller on the volume that holds path.
BOOL GetFreeSpaceForPath(LPCWSTR path, ULONGLONG* freeBytes);

// Whether the top-level folder of the configured "zda.ini" path is there (or
// is "\Quillfern", which is created on demand).
BOOL IsAgentIniRootPresent();
