// The install-status log "Remote Tidewarden.log" in the agent folder: one
// line per install result, and how many of them a report has carried.
#pragma once

#include "comm/wire/message_buffer.h"

#include "ce/ce.h"

class CLogMgrDevice {
  public:
    // The log of the agent folder; empty when there is no agent folder.
    CLogMgrDevice();
    explicit CLogMgrDevice(LPCWSTR path);
    virtual ~CLogMgrDevice() = default;

    void AddEntry(LPCWSTR package, LPCWSTR packageId, LPCWSTR command, int status, LPCWSTR message);
    // Appends the unsent lines to buffer (message-buffer strings) and
    // returns Items; *sent gets the count of lines the log holds up to the
    // last one appended, for CommitSent once the report is acknowledged.
    int LoadLog(MB& buffer, int* sent = nullptr);
    // Next := count, after a report that carried the lines up to it was
    // acknowledged.
    void CommitSent(int count);
    // Once every line was sent: the file goes with its cached profile and
    // registry copy. TRUE when it was deleted.
    BOOL DeleteWhenAllSent();

    static CString GetDateString();
    static CString GetTimeString();

    WCHAR m_sLogFile[MAX_PATH] = {};
};

// The install-log lock: every read-modify-write of the log in this process.
CRITICAL_SECTION& InstallLogLock();
