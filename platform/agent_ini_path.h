// The path of the agent configuration "zda.ini", shared by the bootstrap
// reader, the configuration store and the file helpers.
#pragma once

#include "ce/ce.h"

extern WCHAR g_szAgentIniPath[MAX_PATH];
