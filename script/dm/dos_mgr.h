// CDOSMgr: what the DM handlers of one kind of session share: the last
// status, the file transfer under way and the asynchronous worker.
#pragma once

#include "script/thread.h"

#include "ce/ce.h"

class CDOSMgr {
  public:
    CDOSMgr();
    virtual ~CDOSMgr();
    CDOSMgr(const CDOSMgr&) = delete;
    CDOSMgr& operator=(const CDOSMgr&) = delete;

    // Ends the transfer under way: a compressed one loses its ".tzb"
    // companion; path, compressed flag and block size are cleared.
    void EndTransfer();

    DWORD m_dwLastStatus = 0;
    CString m_strTransferPath;
    DWORD m_bTransferCompressed = 0;
    DWORD m_dwBlockSize = 0;
    // 1 in remote sessions (asynchronous codes run on the worker), 0 in the
    // script server (they run inline).
    BYTE m_bAsync = 1;
    HANDLE m_hCancel = nullptr; // manual reset
    Thread m_worker;
};
