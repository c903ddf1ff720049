// What the connection loop takes from parts of the program that are not built
// yet. Each hook has one definition in loop_hooks.cpp; replace its body with
// the real call when that part lands.
#pragma once

#include "enrol/session.h"

// [section] key of "zda.ini" as a number (the configuration store).
int LoopGetProfileInt(LPCWSTR section, LPCWSTR key, int fallback);
// [section] key of "zda.ini" as text (size in characters); the characters
// it needs, 0 when missing or empty.
int LoopGetProfileString(LPCWSTR section, LPCWSTR key, WCHAR* buffer, int size);
// A voice call is up (cellular status).
BOOL LoopIsVoiceCallActive();
// The connected-connection-types mask (cellular status).
DWORD LoopGetConnectionTypes();
// Sets g_bLogDebug from the application key's value "Log".
void LoopReadLogFlag();
// Clears the per-thread-data store.
void LoopCleanupThreadData();
// The compress, uncompress and remote-control entry points.
void LoopFillEntryPoints(SessionContext& context);
// The device ID: loaded, or generated unless its type is 5. FALSE when
// neither gave one.
BOOL LoopLoadDeviceID(CString& id);
// The install folder of the script host; the download folder lies below it.
CString LoopInstallDir();
// The system version (major, minor).
void LoopGetOsVersion(DWORD* major, DWORD* minor);
