// Telephony records and entry points that the device's optional telephony
// libraries export (line functions in "Coredll.dll", general line information
// in "CellCore.dll"). Nothing here is implemented by the stand-in: a device
// without telephony simply lacks the entries. The records hold only the
// fields the program reads, in the stand-in's own layout; every record starts
// with its total, needed and used sizes, and its variable part (texts as
// UTF-16, call handles) follows the fixed part at the offsets given.
#pragma once

#include "ce/runtime/types.h"

using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;

#define LINEERR_STRUCTURETOOSMALL static_cast<LONG>(0x8000004D)
#define LINECALLPRIVILEGE_MONITOR 0x00000002
#define LINECALLSELECT_LINE 0x00000001
#define LINEMEDIAMODE_INTERACTIVEVOICE 0x00000004
#define LINEMEDIAMODE_AUTOMATEDVOICE 0x00000008

struct LINEEXTENSIONID {
    DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

struct LINEDEVCAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwLineNameSize, dwLineNameOffset; // bytes of UTF-16
    DWORD dwMediaModes;
};

struct LINEADDRESSCAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwAddressSize, dwAddressOffset;
};

struct LINEDEVSTATUS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwNumActiveCalls, dwNumOnHoldCalls, dwNumOnHoldPendCalls;
};

struct LINECALLLIST {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwCallsNumEntries, dwCallsSize, dwCallsOffset; // HCALL array
};

struct LINECALLINFO {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwBearerMode, dwMediaMode;
};

struct LINEGENERALINFO {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwManufacturerSize, dwManufacturerOffset;
    DWORD dwModelSize, dwModelOffset;
    DWORD dwRevisionSize, dwRevisionOffset;
    DWORD dwSerialNumberSize, dwSerialNumberOffset;
    DWORD dwSubscriberNumberSize, dwSubscriberNumberOffset;
};

using LINECALLBACK = void (*)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2, DWORD_PTR param3);

using PFN_lineInitialize = LONG (*)(HLINEAPP* app, HINSTANCE instance, LINECALLBACK callback,
                                    LPCWSTR appName, DWORD* numDevices);
using PFN_lineNegotiateAPIVersion = LONG (*)(HLINEAPP app, DWORD device, DWORD lowVersion,
                                             DWORD highVersion, DWORD* apiVersion,
                                             LINEEXTENSIONID* extension);
using PFN_lineGetDevCaps = LONG (*)(HLINEAPP app, DWORD device, DWORD apiVersion, DWORD extVersion,
                                    LINEDEVCAPS* caps);
using PFN_lineGetAddressCaps = LONG (*)(HLINEAPP app, DWORD device, DWORD addressId,
                                        DWORD apiVersion, DWORD extVersion, LINEADDRESSCAPS* caps);
using PFN_lineOpen = LONG (*)(HLINEAPP app, DWORD device, HLINE* line, DWORD apiVersion,
                              DWORD extVersion, DWORD_PTR callbackInstance, DWORD privileges,
                              DWORD mediaModes, void* callParams);
using PFN_lineGetLineDevStatus = LONG (*)(HLINE line, LINEDEVSTATUS* status);
using PFN_lineGetNewCalls = LONG (*)(HLINE line, DWORD addressId, DWORD select,
                                     LINECALLLIST* calls);
using PFN_lineGetCallInfo = LONG (*)(HCALL call, LINECALLINFO* info);
using PFN_lineClose = LONG (*)(HLINE line);
using PFN_lineShutdown = LONG (*)(HLINEAPP app);
using PFN_lineGetGeneralInfo = LONG (*)(HLINE line, LINEGENERALINFO* info);
