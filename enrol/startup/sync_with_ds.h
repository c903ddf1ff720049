// One enrolment run with the DS on the main thread.
#pragma once

#include "ce/ce.h"

// Always returns TRUE; in practice the process ends inside the loop.
BOOL SyncWithDS();
