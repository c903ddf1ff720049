#include "comm/snapshot/phone_status.h"

#include "ce/ce.h"
#include "platform/scoped_handle.h"

bool PhoneStatusHidesImsi() {
    ScopedRegKey key;
    // Opened for read and write, created when missing, as the collection does.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", 0, nullptr, 0,
                       KEY_READ | KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD status = 0, type = 0, bytes = sizeof status;
    if (RegQueryValueEx(key.Get(), u"Status", nullptr, &type, reinterpret_cast<BYTE*>(&status),
                        &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        status = 0;
    return (status & 0x10) != 0;
}
