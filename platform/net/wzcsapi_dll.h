// The eight Wireless Zero Config entry points of "\windows\wzcsapi.dll", in
// process-wide pointers. The objects hold nothing; each one's end unloads.
#pragma once

#include "ce/ce.h"

struct WzcEntries {
    PFN_WZCEnumInterfaces WZCEnumInterfaces;
    PFN_WZCQueryInterface WZCQueryInterface;
    PFN_WZCSetInterface WZCSetInterface;
    PFN_WZCDeleteIntfObj WZCDeleteIntfObj;
    PFN_WZCPassword2Key WZCPassword2Key;
    PFN_WZCQueryContext WZCQueryContext;
    PFN_WZCRefreshInterface WZCRefreshInterface;
    PFN_WZCSetContext WZCSetContext;
};

extern WzcEntries g_Wzc;

class CWZCSAPIDLL {
  public:
    ~CWZCSAPIDLL() { Unload(); }
    // TRUE when the library and all eight entry points are there.
    static BOOL Load();
    static void Unload();
    static BOOL IsLoaded();
};
