// Wi-Fi staging records into the profile file "wifisetting" and from there
// into Wireless Zero Config, with the radio switched around it.
#pragma once

#include "ce/ce.h"

class CCommandProcessor {
  public:
    // Nine fields per network. 0 on success, -1 on failure, or the radio
    // result.
    static int ApplyZeroConfig(const CString& record);
    // Six fields per network; the delete road's result.
    static int DeleteOldWZCProfiles(const CString& record);

    // The record as the log shows it: every network's key field masked.
    static CString MaskedRecord(const CString& record, int fieldsPerNetwork);
};
