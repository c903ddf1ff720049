// Whole-file and block operations on files. Buffers handed out are allocated
// with malloc and released by the caller with free.
#pragma once

#include "ce/ce.h"

#include <cstdio>

// Files are sent and received in blocks of this size.
constexpr DWORD kFileBlockBytes = 8192;

class WFIO {
  public:
    // Truncating open for writing; unicode writes the byte-order mark FF FE.
    // With closeNow the file is only created and null is returned.
    static FILE* CreateFile(LPCWSTR path, BOOL unicode, BOOL closeNow);
    // Opens past a UTF-16 byte-order mark (unicode := TRUE), else from the
    // start ("rt" with text, "rb" without).
    static FILE* OpenRegFile(LPCWSTR path, BOOL text, BOOL* unicode);
    static HANDLE CreatehFile(LPCWSTR path, BOOL unicode);
    static BOOL Buf2File(LPCWSTR path, const void* data, DWORD length, BOOL unicode);
    // Writes the file whole through "<path>~" beside it, which then takes
    // the file's place in one rename: a process ended at any step leaves the
    // old text or the new one, never a cut one. A read-only file is refused
    // (ERROR_ACCESS_DENIED) as an open for writing refuses it; a failed open
    // logs as CreateFile does.
    static BOOL ReplaceFile(LPCWSTR path, const void* data, DWORD length);
    // Appends to the file, creating it when missing.
    static BOOL Buf2FileBlock(LPCWSTR path, const void* data, DWORD length);
    // The whole file in a new buffer (none for an empty file).
    static BOOL File2Buf(LPCWSTR path, BYTE** buffer, DWORD* size);
    // Block `block` of the file into *buffer, reused when *capacity is
    // enough. A block past the end fails (ERROR_HANDLE_EOF).
    static BOOL FileBlock2Buf(LPCWSTR path, BYTE** buffer, DWORD* capacity, DWORD block,
                              DWORD* length, BOOL* moreFollows);
};
