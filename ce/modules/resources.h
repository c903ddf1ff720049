// Resources of loaded resource-only modules (PE images): find, load, lock,
// strings, icons and bitmaps.
#pragma once

#include "ce/runtime/types.h"

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00

// Type and name: MAKEINTRESOURCE ids, "#123", or strings (without case).
// Without a language (or LANG_NEUTRAL) the neutral resource is preferred, then
// English (United States), then the first one. Not found: null with
// ERROR_RESOURCE_TYPE_NOT_FOUND, _NAME_NOT_FOUND or _LANG_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
inline HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return FindResourceW(module, name, type);
}
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
inline HRSRC FindResourceEx(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return FindResourceExW(module, type, name, language);
}

// The data stays where it is while the module is loaded.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// String id lives in block id / 16 + 1 as entry id % 16. Copies at most
// size - 1 characters and a NUL and returns the count copied. Size 0: buffer
// receives a pointer to the resource's own text (NUL-terminated in our
// libraries) and the text's length is returned. 0 when absent or empty.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
inline int LoadString(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    return LoadStringW(instance, id, buffer, size);
}

// Handles that identify the resource: the HRSRC of the icon group or bitmap,
// so LoadResource and SizeofResource accept them. No drawing happens here.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
inline HICON LoadIcon(HINSTANCE instance, LPCWSTR name) {
    return LoadIconW(instance, name);
}
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
inline HBITMAP LoadBitmap(HINSTANCE instance, LPCWSTR name) {
    return LoadBitmapW(instance, name);
}
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
inline HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    return LoadImageW(instance, name, type, cx, cy, flags);
}
