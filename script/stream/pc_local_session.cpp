#include "script/stream/pc_local_session.h"

#include "platform/log.h"
#include "script/stream/server_flag.h"

CPCLocalSession::CPCLocalSession(CMMStream* end, DWORD waitMs, HANDLE serverThread) {
    m_nCompressLevel = 0;
    m_bSendKey = 0;
    m_bRecvKey = 0;
    m_pTransport = end;
    DWORD start = GetTickCount();
    while (!g_bScriptServerRunning) {
        bool gone = serverThread ? WaitForSingleObject(serverThread, 100) == WAIT_OBJECT_0
                                 : GetTickCount() - start >= waitMs;
        if (gone && !g_bScriptServerRunning) {
            LogError(u"CPCLocalSession: the script server did not start");
            m_bNoServer = true;
            break;
        }
        if (!serverThread) Sleep(100);
    }
}

int CPCLocalSession::Transact(int code, const MB& payload, MB* reply) {
    if (m_bNoServer) return 1;
    while (m_nInFlight > 0) {
        PCCommand stale;
        int r = WaitMessage(stale);
        if (r != 0) return r;
        m_nInFlight = m_nInFlight - 1;
    }
    m_nInFlight = 1;
    int r = SendCommand(code, payload.Data(), payload.Length());
    if (r != 0) {
        m_nInFlight = 0;
        return r;
    }
    m_dwStatus = 0;
    PCCommand message;
    r = WaitMessage(message);
    if (r != 0) return r;
    m_nInFlight = 0;
    m_dwStatus = (message.m_dwFlags & PC_FLAG_FIELD_A) ? message.m_dwFieldA : 0;
    if (reply) message.m_body.MoveTo(*reply);
    return 0;
}
