// The device's C run-time on device paths. _wfopen gives a real FILE*, so
// fread, fwrite, fseek, ftell and fclose are the C library's own. Text mode
// ("t" or no "b") writes LF as CR LF and reads CR LF as LF, as the device's
// C library does.
#pragma once

#include "ce/runtime/types.h"

#include <cstdio>

// Null on failure, with the Win32 last error (and errno) set.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);

// Wide lines on an 8-bit stream, converted from and to the device's code
// page (Windows-1252).
WCHAR* fgetws(WCHAR* buffer, int count, FILE* stream);
int fputws(const WCHAR* text, FILE* stream);

// DeleteFile and MoveFile in the C library's form: 0, or -1 with errno and
// the last error set.
int _wremove(const WCHAR* path);
int _wrename(const WCHAR* from, const WCHAR* to);
