// What start-up takes from parts of the program that are not built yet. Each
// hook has one definition in startup_hooks.cpp; replace its body with the
// real call when that part lands.
#pragma once

#include "ce/ce.h"

// Resource text by id from the language library.
CString StartupLoadResString(UINT id);
// Creates and keeps the application shell object.
void StartupCreateAppShell();

// The bootstrap settings record: the agent folder, the -m flag, the method
// read from the bootstrap file.
void StartupSetZdaDir(LPCWSTR folder);
CString StartupGetZdaDir();
void StartupSetSkipSync();
BOOL StartupSkipSync();
int StartupBootstrapMethod();

// Chooses the agent folder from the bootstrap file (empty command line).
void StartupLocateBootstrapIni();
// Writes the settings into "zda.ini"; TRUE and the agent folder in buffer
// (MAX_PATH characters) when loaded.
BOOL StartupGetBootstrapSettings(WCHAR* buffer, int size);
void StartupWriteZdaDirToRegistry(LPCWSTR folder);

// The file opens for reading in text mode.
BOOL StartupFileExists(LPCWSTR path);
