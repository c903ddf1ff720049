// The Windows folder as the shell reports it; "\windows" when it cannot.
#pragma once

#include "ce/ce.h"

CString DeviceWindowsFolder();
