// CDOSMgr: what the DM handlers of one kind of session share: the last
// status, the file transfer under way and the asynchronous worker.
#pragma once

#include "script/stream/thread.h"

#include "ce/ce.h"

#include <map>

class CDOSMgr {
  public:
    CDOSMgr();
    virtual ~CDOSMgr();
    CDOSMgr(const CDOSMgr&) = delete;
    CDOSMgr& operator=(const CDOSMgr&) = delete;

    // Ends the transfer under way: a compressed one loses its ".tzb"
    // companion; path, compressed flag and block size are cleared.
    void EndTransfer();

    // The handles of the programs started for a caller that polls them: kept
    // until the poll has seen the end, so the id always names that program.
    // Locked: a remote session's worker starts them while its server thread
    // polls.
    void KeepProcess(DWORD processId, HANDLE process);
    // The kept handle, or null.
    HANDLE KeptProcess(DWORD processId) const;
    void CloseProcess(DWORD processId);

    DWORD m_dwLastStatus = 0;
    CString m_strTransferPath;
    DWORD m_bTransferCompressed = 0;
    DWORD m_dwBlockSize = 0;
    // 1 in remote sessions (asynchronous codes run on the worker), 0 in the
    // script server (they run inline).
    BYTE m_bAsync = 1;
    HANDLE m_hCancel = nullptr; // manual reset
    Thread m_worker;

  private:
    std::map<DWORD, HANDLE> m_processes;
    mutable CRITICAL_SECTION m_processLock = {};
};
