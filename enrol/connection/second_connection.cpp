// The log upload's own connection: to the live server when there is one,
// else to the first primary entry that answers.
#include "enrol/install/sync_controller.h"

#include "platform/net/conn_mgr.h"
#include "enrol/connection/server_entry.h"
#include "platform/log.h"

namespace {

constexpr int kSecondConnectSeconds = 20;

} // namespace

BOOL CSyncConnectionController::Connect(SC& connection) {
    LogDebug(u"ConnectServer: Connections %08X", GetConnectionTypes(0));
    SessionState* state = g_pSessionState;
    if (state && state->livePort != 0 && g_pSyncController &&
        g_pSyncController->m_conn.m_bConnected) {
        WCHAR host[128] = {};
        EnterCriticalSection(&state->lock);
        wcsncpy(host, state->liveHost, 127);
        int port = int(state->livePort);
        LeaveCriticalSection(&state->lock);
        if (connection.Connect(host, port, kSecondConnectSeconds) >= 0) return TRUE;
        LogError(u"SCC::Connect: Error connecting to DS %s:%d", host, port);
    }
    for (int list = 0; list < kServerLists; ++list) {
        CString entry = ReadServerEntry(u"Connection", list, 0);
        if (entry.IsEmpty()) break;
        for (int index = 0; !entry.IsEmpty(); entry = ReadServerEntry(u"Connection", list, ++index))
            if (connection.Connect(entry, kDefaultDSPort, kSecondConnectSeconds) >= 0) return TRUE;
    }
    LogError(u"SCC::Connect: Failed to connect to servers");
    return FALSE;
}
