// The SIM, line and Connection Manager entry points of "CellCore.dll",
// process-wide and counted. The entries are valid between a successful
// LoadCellCore and its ReleaseCellCore.
#pragma once

#include "ce/ce.h"

struct CellCoreEntries {
    // required
    FARPROC SimInitialize;
    FARPROC SimGetDevCaps;
    FARPROC SimDeinitialize;
    PFN_lineGetGeneralInfo lineGetGeneralInfo;
    FARPROC lineGetCurrentSystemType;
    FARPROC lineGetCurrentOperator;
    FARPROC lineGetEquipmentState;
    FARPROC lineGetGPRSClass;
    // optional: null when the library lacks them
    FARPROC ConnMgrConnectionStatus;
    FARPROC ConnMgrEstablishConnectionSync;
    FARPROC ConnMgrEstablishConnection;
    FARPROC ConnMgrEnumDestinations;
    FARPROC ConnMgrMapURL;
    PFN_ConnMgrReleaseConnection ConnMgrReleaseConnection;
    PFN_ConnMgrQueryDetailedStatus ConnMgrQueryDetailedStatus;
};

extern CellCoreEntries g_CellCore;

// TRUE with a reference taken; a missing library or required entry logs
// ERROR "Failed to load cellcore".
BOOL LoadCellCore();
void ReleaseCellCore();
// Current references (tests).
long CellCoreReferences();
