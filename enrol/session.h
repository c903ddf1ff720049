// One enrolment run: the record that the connection controller, the script
// host and the package reader share.
#pragma once

#include "ce/ce.h"
#include "script/stream/entry_points.h"

struct SessionState {
    CRITICAL_SECTION lock = {}; // guards liveHost and livePort
    // Manual reset; every wait of the loop is a timed wait on it, and the DS
    // connection takes it as its abort event.
    HANDLE stopEvent = nullptr;
    // The loop runs while this is not 1; reset to 0 at every pass.
    volatile LONG command = 0;
    WCHAR liveHost[128] = {};
    DWORD livePort = 5494;
};

struct SessionContext {
    WCHAR rootPath[MAX_PATH] = u"\\";
    // Buffer compression and the DM command server's entry.
    EntryPointTable entryPoints;
    SessionState state;
};

class CSyncConnectionController;

// Set while the connection loop runs.
extern SessionState* g_pSessionState;
extern CSyncConnectionController* g_pSyncController;
