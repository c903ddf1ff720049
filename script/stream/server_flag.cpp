#include "script/stream/server_flag.h"

std::atomic<BYTE> g_bScriptServerRunning{0};
