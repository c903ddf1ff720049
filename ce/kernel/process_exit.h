// Ending the calling process with a real exit code.
#pragma once

#include "ce/runtime/types.h"

// Flushes the C streams and ends the process at once (other threads are not
// unwound, static objects are not destroyed).
[[noreturn]] void ExitProcess(UINT exitCode);
