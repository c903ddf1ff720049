#include "comm/ds_messages.h"

// Until the files layer offers the free space of a path's volume, folders
// report none.
ULONGLONG FreeSpaceForFolder(const CString&) {
    return 0;
}
