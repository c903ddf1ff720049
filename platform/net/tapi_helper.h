// The cellular line through TAPI: its phone number, IMEI and IMSI, and whether
// a voice call is going on. The line functions come from "Coredll.dll" and are
// loaded by name, so a device without telephony answers "nothing".
#pragma once

#include "ce/ce.h"

struct TapiLineInfo {
    LONG lineDevice = -1; // TAPI device of the line named "Cellular Line"
    DWORD apiVersion = 0;
    DWORD mediaModes = 0;
    BOOL read = FALSE; // a read found a cellular line
    WCHAR phoneNumber[MAX_PATH] = {};
    WCHAR imei[MAX_PATH] = {};
    WCHAR imsi[MAX_PATH] = {};
};

struct TapiEntries {
    PFN_lineInitialize lineInitialize;
    PFN_lineNegotiateAPIVersion lineNegotiateAPIVersion;
    PFN_lineOpen lineOpen;
    PFN_lineGetLineDevStatus lineGetLineDevStatus;
    PFN_lineClose lineClose;
    PFN_lineShutdown lineShutdown;
    PFN_lineGetDevCaps lineGetDevCaps;
    PFN_lineGetAddressCaps lineGetAddressCaps;
    PFN_lineGetNewCalls lineGetNewCalls;
    PFN_lineGetCallInfo lineGetCallInfo;
    FARPROC RasEnumConnections;
    FARPROC RasGetConnectStatus;
    FARPROC RasGetEntryProperties;
    FARPROC RasHangUp;
    FARPROC lineSetCallPrivilege;
    FARPROC lineDrop;
    FARPROC lineDeallocateCall;
    FARPROC lineAnswer;
    FARPROC lineInitializeEx;
    FARPROC lineNegotiateExtVersion;
    FARPROC lineGetAddressID;
};

class CTAPIHelper {
  public:
    // All 21 entries or nothing ("CTAPIHelper load fail"); counted.
    static BOOL Load();
    static void Release();
    static const TapiEntries& Entries();

    // Finds the cellular line and reads its numbers; TRUE when found.
    static BOOL ReadLineInfo();
    // 1 when a voice call is going on or held.
    static int IsVoiceCallActive();
    // An open line: TRUE when one of its calls carries voice.
    static BOOL HasVoiceCall(HLINE line);

    // The line information of this process (of the current device root).
    static TapiLineInfo& LineInfo();
};
