// The program's entry point.
#pragma once

#include "ce/ce.h"

// The instance mutex, held from entry to the end of WinMain.
extern HANDLE g_hInstanceMutex;

int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
