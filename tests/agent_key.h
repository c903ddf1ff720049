// The full agent's registry key as the enrolment scenario's agent package
// sets it, read from outside the program.
#pragma once

#include "ce/ce.h"

#include <string>

namespace e2e {

// A value of "SOFTWARE\Apps\Bexa Fleetwarden Device Agent" as UTF-8, or
// "(no key)" / "(no value)".
inline std::string AgentKeyValue(LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Bexa Fleetwarden Device Agent", 0,
                     KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    WCHAR text[MAX_PATH] = {};
    DWORD bytes = sizeof text;
    DWORD type = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? ce::Utf16ToUtf8(text) : "(no value)";
}

} // namespace e2e
