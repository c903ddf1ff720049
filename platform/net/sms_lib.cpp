#include "platform/net/sms_lib.h"

#include "ce/ce.h"
#include "platform/log.h"

HRESULT SmsLib::GetProc(HMODULE* module, LPCWSTR name, FARPROC* proc) {
    *proc = nullptr;
    if (!*module) {
        *module = LoadLibrary(u"sms.dll");
        if (!*module) {
            DWORD error = GetLastError();
            LogError(u"SmsLib: Error %d loading %s", int(error), u"sms.dll");
            return HRESULT_FROM_WIN32(error);
        }
    }
    *proc = GetProcAddress(*module, name);
    if (!*proc) {
        LogError(u"SmsLib: Error %d finding function %s", int(GetLastError()), name);
        return E_NOTIMPL;
    }
    return 0;
}

void FreeLibraryAndClear(HMODULE* module) {
    if (*module) FreeLibrary(*module);
    *module = nullptr;
}

BOOL GetSmsPhoneNumber(LPWSTR buffer, DWORD* size) {
    if (!buffer || !size || *size == 0) return FALSE;
    HMODULE module = nullptr;
    FARPROC proc = nullptr;
    BOOL ok = FALSE;
    if (SmsLib::GetProc(&module, u"SmsGetPhoneNumber", &proc) == 0) {
        SMS_ADDRESS address{};
        if (reinterpret_cast<PFN_SmsGetPhoneNumber>(proc)(&address) == 0) {
            address.ptsAddress[255] = 0;
            DWORD length = DWORD(ce::View(address.ptsAddress).size());
            DWORD copy = std::min(length, *size - 1);
            std::copy_n(address.ptsAddress, copy, buffer);
            buffer[copy] = 0;
            *size = length + 1;
            ok = TRUE;
        }
    }
    FreeLibraryAndClear(&module);
    return ok;
}
