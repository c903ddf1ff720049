// The received-file bookkeeping: resume records of downloads under the
// application key's "Downloads" subkey, and the stable copies of uploads.
#pragma once

#include "comm/wire/ds_messages.h"

// Message 30 option bits of the transfer.
enum : LONG {
    kInfoFindRecord = 0x1,
    kInfoFreeSpace = 0x2,
    kInfoUploadCopy = 0x10,
    kInfoDownload = 0x20,
    kInfoCreateFolder = 0x200,
    kInfoTransferNeeded = 0x2000,
    kInfoResume = 0x4000,
};

class FIM {
  public:
    // Fills the message's find record, free space and option bits for
    // target; partial is the file a broken download left. FALSE when the
    // find record was asked for and the file is missing.
    static BOOL PrepareReceive(FileInfoMsg& msg, LPCWSTR target, LPCWSTR partial);
    // Reads and deletes target's resume record; TRUE when it was there.
    static BOOL TakeResumeRecord(DSFindRecord& record, LPCWSTR target);
};

// Same size and, when exact, the same write time, else write times less
// than two seconds apart.
bool SameFindData(const DSFindRecord& a, const DSFindRecord& b, bool exact);
// The resume records' key below HKEY_LOCAL_MACHINE.
CString GetDownloadsKeyPath();
// The file's find record; FALSE when it is missing.
BOOL FindFileRecord(LPCWSTR path, DSFindRecord& record);
