// File mappings backed by memory ("paged memory"), named ones shared by the
// processes of one device root. A mapping goes with its last handle and view
// in every process, so a later creator always starts from zero bytes.
#pragma once

#include "ce/runtime/types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// Only file == INVALID_HANDLE_VALUE is served. A name that exists gives its
// mapping (of the size it was made with) and last error ERROR_ALREADY_EXISTS.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                         DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCWSTR name);
// A view keeps its mapping alive after the handle is closed. bytes 0 maps
// from the offset to the end.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);
BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes);
