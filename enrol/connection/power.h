// Power facts the connection loop's waits depend on.
#pragma once

#include "ce/ce.h"

// The AC line is online and the battery state is known.
BOOL IsOnACPower();
// "BattSuspendTimeout" in milliseconds (300 s when missing, at most 3600 s).
DWORD GetBattSuspendTimeout();
