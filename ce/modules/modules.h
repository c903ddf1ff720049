// Loadable modules. Optional libraries are Linux shared objects found in the
// device's folders under the DLL's own name; resource libraries are real PE
// images, opened for their resources only; a few system libraries
// ("COREDLL.DLL") are built in. See docs/device-root-modules.md.
#pragma once

#include "ce/runtime/types.h"

#include <string>
#include <string_view>

// A bare name is looked for in the program's folder, then in "\Windows"; a
// path is taken as given. Absence: null, last error ERROR_MOD_NOT_FOUND.
// Loads of one file share one handle and are counted.
HMODULE LoadLibraryW(LPCWSTR name);
inline HMODULE LoadLibrary(LPCWSTR name) {
    return LoadLibraryW(name);
}

BOOL FreeLibrary(HMODULE module);

// The device form takes a wide name, or an ordinal as MAKEINTRESOURCE(n).
// Missing: null, ERROR_PROC_NOT_FOUND; a null or unknown module never resolves
// (ERROR_INVALID_HANDLE).
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
inline FARPROC GetProcAddress(HMODULE module, LPCWSTR procName) {
    return GetProcAddressW(module, procName);
}

// Null name: the program. Otherwise a module already loaded (file name or
// path, without case); no reference is taken.
HMODULE GetModuleHandleW(LPCWSTR name);
inline HMODULE GetModuleHandle(LPCWSTR name) {
    return GetModuleHandleW(name);
}

// The device path of a module; null module: the program's path, profile.ini
// "[Module] Path" (default "\Windows\Tagstage.exe"). Returns the length; a
// short buffer gets the truncated path with its NUL, returns size and sets
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
inline DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    return GetModuleFileNameW(module, buffer, size);
}

namespace ce {

// The program's device path and its folder (the path cut at its last
// backslash).
std::u16string ProgramPath();
std::u16string ProgramFolder();

// The symbol a shared object exports for an ordinal: "ordinal_615".
std::string OrdinalSymbolName(WORD ordinal);

// Stand-in functions of built-in system libraries. Registering a library's
// first export makes its name (without case) load as a built-in module;
// "COREDLL.DLL" is built in from the start. Register from a static
// initialiser in the .cpp that defines the stand-in function. A later
// registration of the same name replaces the earlier one.
void RegisterBuiltinExport(std::u16string_view dll, std::u16string_view name, FARPROC fn);
void RegisterBuiltinExport(std::u16string_view dll, WORD ordinal, FARPROC fn);

} // namespace ce
