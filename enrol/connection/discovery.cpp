// The discovery thread: broadcasts the site name on port 5494 until a server
// answers, then makes that server the first entry of [Connection].
#include "enrol/install/sync_controller.h"

#include "comm/transport/secure_channel.h"
#include "enrol/connection/discovery_packet.h"
#include "enrol/connection/power.h"
#include "enrol/connection/server_entry.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/log.h"
#include "platform/named_lock.h"

namespace {

constexpr int kDiscoveryPort = 5494;
constexpr DWORD kFirstWaitMs = 3000;
constexpr DWORD kWaitStepMs = 10000;
constexpr DWORD kIniLockMs = 60000;
constexpr int kProbeTimeoutSeconds = 20;

bool AppValueOn(LPCWSTR name) {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return RegGetAppValue(name, value, &size) && value[0] && _wtoi(value) != 0;
}

bool AppValueSet(LPCWSTR name) {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return RegGetAppValue(name, value, &size) && value[0];
}

// With TLS on and a root to check with, a server that answered a broadcast
// is taken only when a TLS connection to it verifies against that root.
bool DiscoveredServerTrusted(const CString& address, int port) {
    if (!AppValueOn(u"TLS") || !AppValueSet(u"RootCA")) {
        LogWarning(u"SCC: Discovered server %s:%d is unverified: no root certificate to check "
                   u"it with",
                   address.GetString(), port);
        return true;
    }
    SC probe;
    HRESULT hr = probe.Connect(address, port, kProbeTimeoutSeconds);
    bool trusted = hr >= 0 && probe.m_nState == CSslSocket::kSecure;
    probe.Close();
    if (!trusted)
        LogError(u"SCC: Discovered server %s:%d failed the TLS check (%08X); dropped",
                 address.GetString(), port, hr);
    return trusted;
}

// [Connection] holds only the entry an earlier discovery wrote.
bool ConnectionIsDiscovered() {
    WCHAR discovered[MAX_PATH] = {};
    CBexaConfig::GetProfileString(u"Comm", kDiscoveredServerValue, discovered, MAX_PATH);
    if (!discovered[0]) return false;
    if (CountServerEntries(u"Connection", 0) != 1) return false;
    for (int l = 1; l < kServerLists; ++l)
        if (CountServerEntries(u"Connection", l) != 0) return false;
    return _wcsicmp(ReadServerEntry(u"Connection", 0, 0), discovered) == 0;
}

void WriteDiscoveredServer(const CString& entry) {
    CNamedLock lock;
    lock.LockFile(u"zda.ini", kIniLockMs);
    // A discovered entry is replaced, never backed up over the configured
    // servers in [ConnBak].
    if (ConnectionIsDiscovered())
        CBexaConfig::DeleteSection(u"Connection");
    else
        CBexaConfig::BackupSection();
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", entry);
    CBexaConfig::WriteProfileString(u"Comm", kDiscoveredServerValue, entry);
    CBexaConfig::Export(TRUE);
}

} // namespace

DWORD CSyncConnectionController::BroadcastThread(LPVOID parameter) {
    auto* self = static_cast<CSyncConnectionController*>(parameter);
    SC udp;
    if (!udp.OpenUdp(kDiscoveryPort)) return 0;

    DWORD timeout = kFirstWaitMs;
    DWORD interval = 0;
    DWORD lastRefresh = 0;
    bool refreshed = false;
    WCHAR site[kDiscoverySiteChars + 1] = {};
    while (!InterlockedCompareExchange(&self->m_lBroadcastStop, 0, 0)) {
        DWORD now = GetTickCount();
        if (!refreshed || now - lastRefresh >= interval) {
            if (CBexaConfig::GetProfileInt(u"Comm", u"Broadcast", 1) == 0) break;
            interval = 2 * GetBattSuspendTimeout();
            CBexaConfig::GetProfileString(u"Info", u"SiteName", site, kDiscoverySiteChars + 1);
            lastRefresh = now;
            refreshed = true;
        }
        DWORD start = GetTickCount();
        MB datagram;
        CString address;
        int port = 0;
        if (!udp.ReceiveFrom(datagram, address, port, int(timeout))) {
            BYTE request[kDiscoveryPacketSize];
            BuildDiscoveryRequest(site, request);
            MB out;
            out.Append(request, kDiscoveryPacketSize);
            if (udp.SendTo(out, INADDR_BROADCAST, kDiscoveryPort) == SOCKET_ERROR) break;
            timeout = kWaitStepMs;
            continue;
        }
        // Each datagram on its own, with its own sender; the ones already
        // queued belong to this wait.
        bool taken = false;
        do {
            DiscoveryAnswer answer;
            if (!FindDiscoveryAnswer(datagram.Data(), size_t(datagram.Length()), site, address,
                                     port, answer))
                continue;
            LogError(u"SCC: UDP response from %S %d", answer.host, int(answer.port));
            // The server's TCP port is the port it answered from.
            if (!DiscoveredServerTrusted(address, port)) continue;
            WCHAR entry[64] = {};
            _snwprintf(entry, 63, u"%s:%d", address.GetString(), port);
            WriteDiscoveredServer(CString(entry));
            taken = true;
        } while (!taken && udp.ReceiveFrom(datagram, address, port, 0));
        if (taken) break;
        DWORD spent = GetTickCount() - start;
        timeout = timeout > spent ? timeout - spent : 0;
        while (timeout < kWaitStepMs)
            timeout += kWaitStepMs;
    }
    udp.Close();
    return 0;
}
