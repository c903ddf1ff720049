// What the connection controller takes from the script side of the program:
// the per-thread-data store of the DM handlers and the session's entry
// points.
#pragma once

#include "enrol/session.h"

// Frees the per-thread data of the DM handlers.
void ClearThreadData();
// Fills the compress, uncompress and remote-control entry points.
void InitEntryPoints(SessionContext& context);
