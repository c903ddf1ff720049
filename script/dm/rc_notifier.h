// CRCSessionNotifier: tells the user and the rest of the agent about a DM
// session. A script-server session notifies nobody: every operation does
// nothing, and OnStarted and OnReset agree.
#pragma once

#include "ce/ce.h"

class CRCSessionNotifier {
  public:
    explicit CRCSessionNotifier(DWORD scriptServer) : m_dwScriptServer(scriptServer) {}
    virtual ~CRCSessionNotifier() = default;
    CRCSessionNotifier(const CRCSessionNotifier&) = delete;
    CRCSessionNotifier& operator=(const CRCSessionNotifier&) = delete;

    virtual void OnInit() {}
    virtual BOOL OnStarted(DWORD, DWORD, LPCWSTR) { return TRUE; }
    virtual void OnClosed() {}
    virtual BOOL OnReset(BOOL) { return TRUE; }
    virtual void OnMessage(int, LPCWSTR) {}
    virtual void OnText(int, LPCWSTR) {}

    DWORD m_dwScriptServer;
};
