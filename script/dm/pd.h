// PD: the DM server's per-thread session data. Each serving thread is
// attached to one of two records (remote sessions, the script server); a
// handler finds its session and its CDOSMgr through the calling thread.
#pragma once

#include "script/dm/pp.h"
#include "script/dm/dos_mgr.h"
#include "script/dm/rc_notifier.h"

struct PDRecord {
    DWORD mode = 0;        // 0 plain, 1 script server
    PP* session = nullptr; // of the thread that last attached it
    CDOSMgr dos;
    CRCSessionNotifier* notifier = nullptr;
};

class PD {
  public:
    PD();
    ~PD();
    PD(const PD&) = delete;
    PD& operator=(const PD&) = delete;

    // flags 0 (a remote session) or with 0x2000000 (the script server).
    BOOL ThreadSetData(DWORD flags, PP* session, CRCSessionNotifier* notifier);
    // The calling thread's record; none logs an error and gives null.
    PDRecord* ThreadGetData();
    // Removes the calling thread's node.
    void ThreadRemove();
    // Destroys both records and empties the thread list.
    void Cleanup();

    BYTE m_bInitialised = 0;

  private:
    struct Node {
        DWORD threadId;
        PDRecord* record;
        Node* next;
    };
    PDRecord* m_pPlain = nullptr;
    PDRecord* m_pScript = nullptr;
    Node* m_pHead = nullptr;
    CRITICAL_SECTION m_lock = {};
};

extern PD g_PD;
