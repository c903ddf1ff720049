// CRCSessionNotifier: tells the user and the rest of the agent about a DM
// session: the log, the shared progress-message list "FW.MSGLIST", the event
// "FW.EVENT.RC", the main window of the product's user interface and up to
// four listeners. A script-server session notifies nobody: every operation
// does nothing, and OnStarted and OnReset agree.
#pragma once

#include "ce/ce.h"
#include "platform/shell/shared_msg_list.h"

// Something that follows a remote-control session; a FALSE from OnStarted
// refuses the session.
class IRCSessionListener {
  public:
    virtual ~IRCSessionListener() = default;
    virtual void OnInit() {}
    virtual BOOL OnStarted(DWORD, DWORD, LPCWSTR) { return TRUE; }
    virtual void OnClosed() {}
    virtual BOOL OnReset(BOOL) { return TRUE; }
    virtual void OnMessage(int, LPCWSTR) {}
    virtual void OnText(int, LPCWSTR) {}
};

// The window class of the product's user interface.
inline constexpr const WCHAR* kRCMainWindowClass = u"BEXA:MAINFRAME:WINDOW";
// Posted to it with 1, 0 when a session closes.
constexpr UINT kRCSessionClosedMessage = WM_USER + 40;

class CRCSessionNotifier {
  public:
    static constexpr int kMaxListeners = 4;

    explicit CRCSessionNotifier(DWORD scriptServer) : m_dwScriptServer(scriptServer) {}
    virtual ~CRCSessionNotifier();
    CRCSessionNotifier(const CRCSessionNotifier&) = delete;
    CRCSessionNotifier& operator=(const CRCSessionNotifier&) = delete;

    // FALSE when four are already there.
    BOOL AddListener(IRCSessionListener* listener);

    virtual void OnInit();
    virtual BOOL OnStarted(DWORD sessionFlags, DWORD accessMask, LPCWSTR user);
    virtual void OnClosed();
    virtual BOOL OnReset(BOOL hard);
    virtual void OnMessage(int kind, LPCWSTR text);
    virtual void OnText(int kind, LPCWSTR text);

    DWORD m_dwScriptServer;
    IRCSessionListener* m_listeners[kMaxListeners] = {};
    int m_nListeners = 0;
    CSharedMsgList m_list;
    HANDLE m_hEvent = nullptr;

  private:
    // The log (EVENT) and the progress list.
    void Tell(LPCWSTR text);
    void CloseEvent();
};
