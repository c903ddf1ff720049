// The reading side of the registry log-line queue below the application key's
// "Log" subkey, which other processes of the product fill. Every operation
// holds the cross-process lock "BEXA.LOGMGR" and reads the counters afresh.
#pragma once

#include "platform/reg.h"

class CLogMgrRegistry : public CReg {
  public:
    // The key path: the application key with "Log".
    CLogMgrRegistry();

    // TRUE when nothing is pending; a queue whose lines are all committed is
    // deleted.
    BOOL IsDrained();
    // The next line to hand out (from the first uncommitted one when
    // restarting); FALSE when none is left.
    BOOL ReadNextLine(CString& line, BOOL restart);
    // Commits what was handed out; deletes a finished queue. TRUE while lines
    // remain.
    BOOL CommitRead();

    WCHAR m_szKeyPath[MAX_PATH] = {};

  private:
    struct Counters {
        LONG items;
        LONG next;
        LONG read;
    };
    Counters ReadCounters();
    void ClearAll();
};
