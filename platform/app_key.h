// The edition application key "Software\Apps\Quillfern\Remote Tidewarden"
// under HKEY_LOCAL_MACHINE, and single values below it.
#pragma once

#include "ce/ce.h"

// buffer: MAX_PATH characters. Appends "\" and subkey when one is given.
LPWSTR BuildAgentAppKeyPath(WCHAR* buffer, LPCWSTR subkey);

// out := the application key path below "Software\Apps", plus the first
// segment of valuePath when it has one; valuePath is advanced past it.
void BuildEditionAppSubKey(CString& out, LPCWSTR& valuePath);

// valuePath: a value of the application key, or "subkey\name". size: in
// characters, in and out. FALSE with the registry code as last error.
BOOL RegGetAppValue(LPCWSTR valuePath, WCHAR* buffer, DWORD* size);
// TRUE only when the value was stored (deleted); else FALSE with the
// registry code as last error.
BOOL RegWriteAppString(LPCWSTR valuePath, LPCWSTR text);
BOOL RegDeleteAppValue(LPCWSTR valuePath);

// buffer: MAX_PATH characters; size: bytes read. TRUE on success.
BOOL QueryRegString(HKEY key, LPCWSTR name, WCHAR* buffer, DWORD* size);
