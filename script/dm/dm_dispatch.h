// The handlers the DM server dispatches to, by code.
#pragma once

#include "comm/wire/pc_envelope.h"

using DMHandler = BOOL (*)(CCommMsgBase& request);

// The handler of code, or null.
DMHandler DMHandlerFor(int code);
// Replaces the handler of code (0 to 255) and returns the previous one
// (benchmarks and tests put their own there).
DMHandler SetDMHandler(int code, DMHandler handler);
