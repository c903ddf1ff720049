#include "script/dm/pd.h"

#include "platform/log.h"
#include "script/stream/entry_points.h"

#include <new>

PD g_PD;

PD::PD() {
    InitializeCriticalSection(&m_lock);
    Cleanup();
}

PD::~PD() {
    Cleanup();
    DeleteCriticalSection(&m_lock);
}

BOOL PD::ThreadSetData(DWORD flags, PP* session, CRCSessionNotifier* notifier) {
    EnterCriticalSection(&m_lock);
    BOOL ok = FALSE;
    PDRecord* record = nullptr;
    if (flags != 0 && !(flags & kDMScriptServer)) {
        LogError(u"PD::ThreadSetData:invalid flag");
        goto done;
    }
    {
        PDRecord*& slot = (flags & kDMScriptServer) ? m_pScript : m_pPlain;
        if (!slot) slot = new (std::nothrow) PDRecord;
        if (!slot) {
            LogError(u"PD: Out of memory.");
            goto done;
        }
        record = slot;
    }
    record->mode = (flags & kDMScriptServer) ? 1 : 0;
    if (session) record->session = session;
    if (notifier) {
        notifier->m_dwScriptServer = flags & kDMScriptServer;
        record->notifier = notifier;
    }
    {
        DWORD id = GetCurrentThreadId();
        Node* n = m_pHead;
        while (n && n->threadId != id)
            n = n->next;
        if (n) {
            if (n->record != record) {
                LogError(u"PD: ThreadSetData replaced existing data.");
                n->record = record;
            }
        } else {
            n = new (std::nothrow) Node{id, record, m_pHead};
            if (!n) {
                LogError(u"PD: Out of memory.");
                goto done;
            }
            m_pHead = n;
        }
    }
    ok = TRUE;
done:
    LeaveCriticalSection(&m_lock);
    return ok;
}

PDRecord* PD::ThreadGetData() {
    DWORD id = GetCurrentThreadId();
    EnterCriticalSection(&m_lock);
    Node* n = m_pHead;
    while (n && n->threadId != id)
        n = n->next;
    PDRecord* r = n ? n->record : nullptr;
    LeaveCriticalSection(&m_lock);
    if (!r) LogError(u"PD::ThreadGetData: thread data is empty");
    return r;
}

void PD::ThreadRemove() {
    DWORD id = GetCurrentThreadId();
    EnterCriticalSection(&m_lock);
    for (Node** p = &m_pHead; *p; p = &(*p)->next) {
        if ((*p)->threadId == id) {
            Node* gone = *p;
            *p = gone->next;
            delete gone;
            break;
        }
    }
    LeaveCriticalSection(&m_lock);
}

void PD::Cleanup() {
    EnterCriticalSection(&m_lock);
    delete m_pPlain;
    delete m_pScript;
    m_pPlain = m_pScript = nullptr;
    while (m_pHead) {
        Node* next = m_pHead->next;
        delete m_pHead;
        m_pHead = next;
    }
    LeaveCriticalSection(&m_lock);
}
