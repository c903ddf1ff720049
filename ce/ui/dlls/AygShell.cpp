// "\Windows\AygShell.dll": policies and provisioning (ce/ui/aygshell_service.cpp).
#include "ce/net/dlls/forward.h"
#include "ce/ui/aygshell.h"

DLL_ATTACH

#define AYGSHELL "AygShell.dll"
DLL_FORWARD(AYGSHELL, QueryPolicy, PFN_QueryPolicy, E_NOTIMPL,
            (DWORD policy, DWORD* value)->HRESULT, (policy, value))
DLL_FORWARD(AYGSHELL, DMProcessConfigXML, PFN_DMProcessConfigXML, E_NOTIMPL,
            (LPCWSTR xml, DWORD flags, LPWSTR* result)->HRESULT, (xml, flags, result))
