#include "ce/device/system_random.h"

#include "ce/runtime/errors.h"

#include <cerrno>
#include <sys/random.h>

BOOL CeGenRandom(DWORD length, BYTE* buffer) {
    DWORD done = 0;
    while (done < length) {
        ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(ce::Win32FromErrno(errno));
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    return TRUE;
}

DWORD Random() {
    DWORD r = 0;
    CeGenRandom(sizeof r, reinterpret_cast<BYTE*>(&r));
    return r;
}
