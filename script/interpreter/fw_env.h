// CFWEnv: the built-in %NAME% macros of scripts, facts about the device and
// the agent. No state: one instance on the caller's stack per expansion.
#pragma once

#include "ce/ce.h"

#include <string>

class CFWEnv {
  public:
    // Replaces each macro of the text by its value; a value is never
    // expanded again, and a name that is no macro stays for the script
    // variables. Always true.
    bool ExpandVariables(std::u16string& text);

    // The macros whose names begin with "FW" (compared without case).
    bool GetFWVariable(const std::u16string& name, std::u16string& value);
    // The DeploySvr<n> hosts without their ports, joined with ";".
    bool GetDSList(std::u16string& value);
    bool GetSerilaNumber(std::u16string& value);
    bool GetIPAddress(std::u16string& value);
    bool GetSSID(std::u16string& value);
    bool GetSignalStrength(std::u16string& value);
};
