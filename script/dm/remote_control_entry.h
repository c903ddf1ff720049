// The DM command server's entry: serves one session on a byte stream, one
// request at a time, until the session ends, and resets the device
// afterwards when the last request asked for it.
#pragma once

#include "script/stream/entry_points.h"

class PP;
class IRCSessionListener;

// The start record, used when the entry's flags are kRCStartRecord: the
// session's flags, a session to serve (null: the entry's own), one listener
// (or null) and the rights the caller grants the remote peer.
struct RCStartRecord {
    DWORD flags = 0;
    PP* session = nullptr;
    IRCSessionListener* listener = nullptr;
    DWORD grantedAccess = 0;
};
constexpr DWORD kRCStartRecord = 12;

// The application key's value that grants a remote session its rights when
// no start record does: a decimal access mask; absent means none.
inline constexpr const WCHAR* kRCAccessValue = u"RemoteControlAccess";

// flags: kDMScriptServer for the script server (no handshake, no access
// check, nobody notified); kRCStartRecord with a RCStartRecord. 0, or -1
// when the session could not start.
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
