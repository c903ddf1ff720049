#include "script/server_flag.h"

volatile BYTE g_bScriptServerRunning = 0;
