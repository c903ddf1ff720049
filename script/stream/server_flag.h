// The script-server running flag: set by the script-server thread when it
// starts serving, cleared when the server end of the stream pair is killed.
// One writer at a time; a client session waits for it before its first
// request.
#pragma once

#include "ce/ce.h"

#include <atomic>

extern std::atomic<BYTE> g_bScriptServerRunning;

// How long a new client session waits for the flag, on the device clock.
constexpr DWORD kScriptServerStartWaitMs = 10000;
