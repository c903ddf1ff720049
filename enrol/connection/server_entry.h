// The server lists of the configuration and how one entry is shown and
// connected to.
#pragma once

#include "ce/ce.h"

constexpr int kServerLists = 5;
constexpr int kDefaultDSPort = 5494;

// "DeploySvr" for list 0, else "PDS<list>_"; then the 1-based entry number
// when index >= 0.
void MakeServerValueName(WCHAR* buffer, int list, int index);

struct ServerEntry {
    CString connectText; // what the connection is handed
    int port = kDefaultDSPort;
    CString hostPart; // how logs and the status key show it
};

// "http..." and "socks..." entries go over whole; others are cut at the
// first ":" and the number after it is the port.
ServerEntry ParseServerEntry(const CString& entry);

// The entry of a list (0-based index) in [Connection] or [ConnBak]; empty
// when missing.
CString ReadServerEntry(LPCWSTR section, int list, int index);
// Consecutive entries from 1 that exist.
int CountServerEntries(LPCWSTR section, int list);

// [Comm] value holding the entry that discovery wrote as [Connection]
// DeploySvr1; absent while the lists are configured ones.
constexpr WCHAR kDiscoveredServerValue[] = u"DiscoveredSvr";

// The status key: "FW" (2 connecting, 1 connected) and, when given, "FWHost".
void SetConnectionStatus(DWORD state, LPCWSTR host);
