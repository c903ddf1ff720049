// The DM command server's entry: serves one session on a byte stream, one
// request at a time, until the session ends, and resets the device
// afterwards when the last request asked for it.
#pragma once

#include "script/entry_points.h"

// flags: kDMScriptServer for the script server (no handshake, no access
// check, nobody notified). 0, or -1 when the session could not start.
int RemoteControlEntry(DWORD flags, void* record, DWORD* unused1, DWORD* unused2,
                       ITransportStream* transport);

// Fills the compress, uncompress and remote-control entry points.
void InitEntryPoints(EntryPointTable& table);

// The debug-log switch from the application key's "Log" value.
void ReadLogFlag();

// The user of the remote session (250 characters with the terminator);
// empty when none.
extern WCHAR g_szRCUser[250];

// The reset after DM 23 (soft) or 24 (hard). Returns only when the reset
// did not take place.
void DMResetDevice(BOOL hard);
