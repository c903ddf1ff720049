#include "platform/agent_ini_path.h"

WCHAR g_szAgentIniPath[MAX_PATH] = {};
