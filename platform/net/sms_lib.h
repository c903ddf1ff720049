// The phone number through the optional "sms.dll".
#pragma once

#include "ce/ce.h"

namespace SmsLib {
// Loads "sms.dll" into *module once and looks name up. 0 on success; a load
// failure gives the system error as an HRESULT, a missing function E_NOTIMPL.
HRESULT GetProc(HMODULE* module, LPCWSTR name, FARPROC* proc);
} // namespace SmsLib

// Frees a held library and clears the handle.
void FreeLibraryAndClear(HMODULE* module);

// At most *size - 1 characters of the phone number; *size becomes its length
// + 1. FALSE when "sms.dll" cannot tell.
BOOL GetSmsPhoneNumber(LPWSTR buffer, DWORD* size);
