// The language resource library "TSRes<language>.dll" and the branding library
// beside it, loaded on the first request for a text.
#pragma once

#include "ce/ce.h"

// The Windows folder, "\windows" until the first load asks the system.
extern WCHAR g_szWindowsFolder[MAX_PATH];
// Process-wide; null until loaded.
extern HMODULE g_hLanguageResources;
extern HMODULE g_hBrandResources;

// The text of string resource id; empty when neither library has it.
void LoadResString(CString& out, UINT id);
// The resource's own NUL-terminated text (no copy), or null.
LPCWSTR LoadResourceString(UINT id);
// Returns only with both libraries loaded; without them the process ends.
void EnsureResourceLibraries();
// TRUE with both handles kept; FALSE (nothing kept) with the system error.
BOOL LoadResourceLibraries();
