#include "script/dm/rc_notifier.h"

#include "platform/log.h"

#include <string>

namespace {
constexpr DWORD kListFlags = kSharedMsgDropOldest | kSharedMsgNotifyEach;
}

CRCSessionNotifier::~CRCSessionNotifier() {
    CloseEvent();
    m_list.Close();
}

BOOL CRCSessionNotifier::AddListener(IRCSessionListener* listener) {
    if (!listener || m_nListeners == kMaxListeners) return FALSE;
    m_listeners[m_nListeners++] = listener;
    return TRUE;
}

void CRCSessionNotifier::Tell(LPCWSTR text) {
    LogEvent(u"%s", text);
    m_list.AddMessage(text);
}

void CRCSessionNotifier::CloseEvent() {
    if (!m_hEvent) return;
    ResetEvent(m_hEvent);
    CloseHandle(m_hEvent);
    m_hEvent = nullptr;
}

void CRCSessionNotifier::OnInit() {
    if (m_dwScriptServer) return;
    if (!m_hEvent) {
        m_hEvent = CreateEvent(nullptr, TRUE, FALSE, u"FW.EVENT.RC");
        m_list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", kListFlags, nullptr, 0);
        if (m_hEvent) SetEvent(m_hEvent);
    }
    Tell(u"Initializing remote control session");
    for (int i = 0; i < m_nListeners; i++)
        m_listeners[i]->OnInit();
}

BOOL CRCSessionNotifier::OnStarted(DWORD sessionFlags, DWORD accessMask, LPCWSTR user) {
    if (m_dwScriptServer) return TRUE;
    for (int i = 0; i < m_nListeners; i++)
        if (!m_listeners[i]->OnStarted(sessionFlags, accessMask, user)) return FALSE;
    if (user && user[0]) {
        WCHAR text[300];
        wsprintf(text, u"Remote control session started by %s", user);
        Tell(text);
    } else {
        Tell(u"Remote control session started");
    }
    return TRUE;
}

void CRCSessionNotifier::OnClosed() {
    if (m_dwScriptServer) return;
    for (int i = 0; i < m_nListeners; i++)
        m_listeners[i]->OnClosed();
    Tell(u"Remote control session closed");
    CloseEvent();
    if (HWND window = FindWindow(kRCMainWindowClass, nullptr))
        PostMessage(window, kRCSessionClosedMessage, 1, 0);
}

BOOL CRCSessionNotifier::OnReset(BOOL hard) {
    if (m_dwScriptServer) return TRUE;
    Tell(u"Reset device...");
    for (int i = 0; i < m_nListeners; i++)
        if (!m_listeners[i]->OnReset(hard)) return FALSE;
    return TRUE;
}

void CRCSessionNotifier::OnMessage(int kind, LPCWSTR text) {
    if (m_dwScriptServer) return;
    Tell(text);
    for (int i = 0; i < m_nListeners; i++)
        m_listeners[i]->OnMessage(kind, text);
}

void CRCSessionNotifier::OnText(int kind, LPCWSTR text) {
    if (m_dwScriptServer) return;
    for (int i = 0; i < m_nListeners; i++)
        m_listeners[i]->OnText(kind, text);
    if (HWND window = FindWindow(kRCMainWindowClass, nullptr)) {
        COPYDATASTRUCT data = {};
        data.dwData = 0;
        data.cbData = DWORD((std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR));
        data.lpData = const_cast<LPWSTR>(text);
        SendMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
}
