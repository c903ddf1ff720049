// COM libraries for the registration tests, built into the device's \com:
// "ok.dll" (both entries succeed), "typelib.dll" and "class.dll" (both fail
// with the type-library and class results), "oom.dll" (out of memory, no
// unregistering entry), "fail.dll" (E_FAIL) and "none.dll" (neither entry).
#pragma once

#include "ce/ce.h"
#include "ce/testing/shared_object.h"

namespace dm_testing {

inline bool BuildComLibraries() {
    struct Library {
        const char* name;
        const char* source;
    } const libraries[] = {
        {"ok.dll", "int DllRegisterServer(void){return 0;}\n"
                   "int DllUnregisterServer(void){return 1;}\n"},
        {"typelib.dll", "int DllRegisterServer(void){return (int)0x80040200u;}\n"
                        "int DllUnregisterServer(void){return (int)0x80040200u;}\n"},
        {"class.dll", "int DllRegisterServer(void){return (int)0x80040201u;}\n"
                      "int DllUnregisterServer(void){return (int)0x80040201u;}\n"},
        {"oom.dll", "int DllRegisterServer(void){return (int)0x8007000Eu;}\n"},
        {"fail.dll", "int DllRegisterServer(void){return (int)0x80004005u;}\n"},
        {"none.dll", "int Other(void){return 0;}\n"},
    };
    for (const Library& l : libraries)
        if (!ce::testing::BuildSharedObject(ce::DeviceFsRoot() / "com" / l.name, l.source))
            return false;
    return true;
}

} // namespace dm_testing
