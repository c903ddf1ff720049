// Server selection: the primary lists in widening sweeps, the backup lists
// once, then discovery.
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "enrol/connection/power.h"
#include "enrol/connection/server_entry.h"
#include "platform/log.h"

// The tick count at start-up: discovery waits for 30 seconds after it.
DWORD g_dwStartTick = GetTickCount();

namespace {

constexpr DWORD kBackupFlag = 0x02;
constexpr DWORD kDefaultRetryDelay = 30000;
constexpr DWORD kDiscoveryHoldOff = 30000;

} // namespace

BOOL CSyncConnectionController::ConnectToDS() {
    SessionState* state = &m_pContext->state;
    m_dwConnectFlags &= ~kBackupFlag;
    int tcFlag = CBexaConfig::GetProfileInt(u"Info", u"TCFlag", 0);
    int retryDelay = CBexaConfig::GetProfileInt(u"Comm", u"RetryDelay", int(kDefaultRetryDelay));
    // Bootstrap exports write seconds; such small values mean the default.
    if (retryDelay <= 5000) retryDelay = int(kDefaultRetryDelay);
    int retries = CBexaConfig::GetProfileInt(u"Comm", u"PDSRetry", 0);
    if (retries < 1) retries = 2;

    if (tcFlag == 4) {
        LogDebug(u"TCFlag is REJECTED, will not connect.");
        WaitForSingleObject(state->stopEvent, 10000);
        return FALSE;
    }

    bool primaryEmpty = false;
    int sweepLimit = kServerLists;
    for (int r = 0; r < sweepLimit; ++r) {
        for (int l = r; l >= 0; --l) {
            for (int attempt = 0; attempt < retries; ++attempt) {
                BOOL hadEntries = FALSE;
                if (ConnectServerList(l, &hadEntries, state)) return TRUE;
                if (!hadEntries) {
                    sweepLimit = l;
                    if (r == 0 && l == 0) primaryEmpty = true;
                    break;
                }
                WaitForSingleObject(state->stopEvent, DWORD(retryDelay));
            }
        }
    }

    LogDebug(u"SCC: Try the backup server list");
    m_dwConnectFlags |= kBackupFlag;
    bool backupEmpty = false;
    for (int l = 0; l < kServerLists; ++l) {
        BOOL hadEntries = FALSE;
        if (ConnectServerList(l, &hadEntries, state)) return TRUE;
        if (!hadEntries) {
            backupEmpty = l == 0;
            break;
        }
        WaitForSingleObject(state->stopEvent, DWORD(retryDelay));
    }

    bool noServers = primaryEmpty && backupEmpty;
    DWORD suspend = GetBattSuspendTimeout();
    if (noServers && suspend != 0 && !IsOnACPower()) m_dwIdleWait = suspend + 60000;

    if (CBexaConfig::GetProfileInt(u"Comm", u"Broadcast", 1) == 0) return FALSE;
    if (GetTickCount() - g_dwStartTick < kDiscoveryHoldOff) return FALSE;
    g_dwStartTick = 0;
    if (m_hBroadcastThread && WaitForSingleObject(m_hBroadcastThread, 200) == WAIT_OBJECT_0) {
        InterlockedExchange(&m_lBroadcastStop, 1);
        CloseHandle(m_hBroadcastThread);
        m_hBroadcastThread = nullptr;
    }
    if (!m_hBroadcastThread) {
        LogDebug(u"SCC: Start broadcasting");
        InterlockedExchange(&m_lBroadcastStop, 0);
        m_hBroadcastThread = CreateThread(nullptr, 0, BroadcastThread, this, 0, nullptr);
    }

    if (noServers && suspend != 0) {
        HANDLE waits[2] = {state->stopEvent, m_hBroadcastThread};
        WaitForMultipleObjects(m_hBroadcastThread ? 2 : 1, waits, FALSE, suspend * 2);
        m_dwIdleWait = 1000;
    }
    return FALSE;
}
