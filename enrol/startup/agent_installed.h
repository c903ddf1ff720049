// Whether the full device agent is already installed.
#pragma once

#include "ce/ce.h"

// One of the agent's registry keys and its start-up loader are present.
BOOL IsAgentInstalled();
