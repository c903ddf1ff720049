// The command line of Tagstage: -p, -m, -c, -r (each with one argument),
// -f <data file> <credential file>; any other token makes the whole line the
// agent folder.
#pragma once

#include "ce/ce.h"

struct CommandLine {
    BOOL folderGiven = FALSE; // the agent folder was set from the line
    BOOL endNow = FALSE;      // -f was handled: the program ends with 0
};

CommandLine ParseCommandLine(LPCWSTR line);

// An agent folder from outside must be a plain absolute device path that
// leaves room for the files kept in it.
BOOL IsUsableAgentFolder(LPCWSTR folder);
