#include "comm/wire/ds_messages.h"

// Free bytes of the folder's volume; 0 when the folder cannot be asked.
ULONGLONG FreeSpaceForFolder(const CString& folder) {
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceEx(folder, &free, nullptr, nullptr)) return 0;
    return free.QuadPart;
}
