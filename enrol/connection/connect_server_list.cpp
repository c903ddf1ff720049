// One server list: its entries round robin from a random one, behind the
// gates of the configuration (connection mode, GPRS, voice calls).
#include "enrol/install/sync_controller.h"

#include "comm/transport/socket.h"
#include "enrol/connection/server_entry.h"
#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/tapi_helper.h"

#include "ce/ce.h"

namespace {

constexpr DWORD kBackupFlag = 0x02;
// Connection types other than cellular data.
constexpr DWORD kNonCellularTypes = 0xFE0FFFFC;

DWORD SystemRandom() {
    DWORD r = 0;
    CeGenRandom(sizeof r, reinterpret_cast<BYTE*>(&r));
    return r;
}

} // namespace

BOOL CSyncConnectionController::ConnectServerList(int list, BOOL* hadEntries, SessionState* state) {
    *hadEntries = FALSE;
    LPCWSTR section = (m_dwConnectFlags & kBackupFlag) ? u"ConnBak" : u"Connection";
    int count = CountServerEntries(section, list);
    if (count == 0) return FALSE;
    *hadEntries = TRUE;

    int timeout = CBexaConfig::GetProfileInt(u"Comm", u"Timeout", 20);
    if (timeout < 2 || timeout > 59) timeout = 20;
    int connMode = CBexaConfig::GetProfileInt(u"Comm", u"ConnMode", 0);
    if (connMode == 2) return FALSE;
    HANDLE connEvent = nullptr;
    if (connMode == 1) connEvent = CreateEvent(nullptr, TRUE, FALSE, u"FW.Conn.Event");

    BOOL connected = FALSE;
    int start = int(SystemRandom() % DWORD(count));
    for (int n = 0; n < count; ++n) {
        int index = (start + n) % count;
        if (connEvent) {
            HANDLE waits[2] = {connEvent, state->stopEvent};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        } else if (WaitForSingleObject(state->stopEvent, 0) == WAIT_OBJECT_0) {
            break;
        }
        CString text = ReadServerEntry(section, list, index);
        if (text.IsEmpty()) continue;
        ServerEntry entry = ParseServerEntry(text);
        LPCWSTR host = entry.hostPart;

        if (CBexaConfig::GetProfileInt(u"Comm", u"TryOnGprs", 1) == 0) {
            DWORD types = GetConnectionTypes(0);
            if (types != 0 && (types & kNonCellularTypes) == 0) {
                LogDebug(u"Connect %s: No connection on GPRS", host);
                break;
            }
        }
        if (CBexaConfig::GetProfileInt(u"Comm", u"RetryOnVoice", 1) == 0 &&
            CTAPIHelper::IsVoiceCallActive()) {
            LogDebug(u"Connect %s: No connection on voice", host);
            break;
        }

        SetConnectionStatus(2, host);
        ApplyTLSSetting();
        m_conn.m_transport.m_hAbortEvent = state->stopEvent;
        m_conn.ResetForConnect();

        LogEvent(u"SCC: Connecting to %s, port=%d", host, entry.port);
        HRESULT hr = m_conn.m_transport.Connect(entry.connectText, entry.port, timeout);
        if (hr < 0) {
            LogEvent(u"SCC: Failed to connect to %s, port=%d, error=%d", host, entry.port,
                     hr == kHrSocketTimeout ? 2 : 1);
        } else {
            m_conn.m_bConnected = 1;
            LogEvent(u"SCC: Connected to %s, port=%d", host, entry.port);
        }
        LogError(u"Connecting to DS at: %s", host);
        if (hr < 0) continue;

        m_nLiveList = list;
        m_nLiveEntry = index;
        // The discovery thread ends at its next receive; its handle stays
        // for the next start and the controller's end to wait on, as the
        // thread reads the controller until then.
        if (m_hBroadcastThread) InterlockedExchange(&m_lBroadcastStop, 1);
        EnterCriticalSection(&state->lock);
        wcsncpy(state->liveHost, entry.connectText, 127);
        state->liveHost[127] = 0;
        // The port actually connected, so a second connection reaches the
        // same server.
        state->livePort = DWORD(entry.port);
        LeaveCriticalSection(&state->lock);
        SetConnectionStatus(1, host);
        connected = TRUE;
        break;
    }
    if (connEvent) CloseHandle(connEvent);
    return connected;
}
