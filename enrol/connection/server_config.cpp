// Message 23: the server configures the device (heartbeat, identity, device
// class, server lists, TLS, location) and may switch the live connection to
// TLS.
#include "enrol/install/sync_controller.h"

#include "enrol/connection/server_entry.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/name_value_list.h"
#include "platform/device/device_id.h"
#include "platform/log.h"
#include "platform/named_lock.h"

#include <vector>

namespace {

constexpr DWORD kBackupFlag = 0x02;
constexpr DWORD kIniLockMs = 60000;
constexpr int kTlsHandshakeSeconds = 60;

// A server-list value name: "DeploySvr<n>" or "PDS<l>_<n>", without case.
bool IsServerListName(const CString& name) {
    auto digitsFrom = [&name](int pos) {
        if (pos >= name.GetLength()) return false;
        for (int i = pos; i < name.GetLength(); ++i)
            if (name[i] < u'0' || name[i] > u'9') return false;
        return true;
    };
    if (name.GetLength() > 9 && _wcsnicmp(name, u"DeploySvr", 9) == 0) return digitsFrom(9);
    if (name.GetLength() > 5 && _wcsnicmp(name, u"PDS", 3) == 0 && name[3] >= u'1' &&
        name[3] <= u'4' && name[4] == u'_')
        return digitsFrom(5);
    return false;
}

// The stored [Connection] section against the message: every stored key is in
// the message with an equal value (without case), and no other server-list
// key is.
bool ServerListsUnchanged(const CNameValueList& message) {
    std::vector<WCHAR> names(32768, 0);
    CBexaConfig::GetProfileString(u"Connection", nullptr, names.data(), int(names.size()));
    CNameValueList rest;
    rest.Parse(message.ToString());
    for (const WCHAR* name = names.data(); *name; name += wcslen(name) + 1) {
        CString stored;
        CBexaConfig config;
        if (config.OpenKey(u"Connection", KEY_READ) != ERROR_SUCCESS ||
            config.QueryStringValue(name, stored) != ERROR_SUCCESS)
            return false;
        CString sent;
        if (!message.Get(name, sent) || _wcsicmp(sent, stored) != 0) return false;
        while (rest.Remove(name)) {
        }
    }
    for (int i = 0; i < rest.GetCount(); ++i)
        if (IsServerListName(rest.GetKey(i))) return false;
    return true;
}

} // namespace

// The server lists of the message into [Connection]; TRUE when written.
BOOL CSyncConnectionController::ApplyServerLists(const CNameValueList& list) {
    BOOL changed = FALSE;
    for (int l = 0; l < kServerLists; ++l) {
        for (int e = 0;; ++e) {
            WCHAR name[32] = {};
            MakeServerValueName(name, l, e);
            CString value;
            if (!list.Get(name, value) || value.IsEmpty()) {
                if (e == 0) return changed;
                break;
            }
            if (l == 0 && e == 0) {
                if (m_dwConnectFlags & kBackupFlag) {
                    LogError(u"SCC: Connected using backup server list");
                } else if (ServerListsUnchanged(list)) {
                    if (CBexaConfig::DeleteSection(u"ConnBak") == ERROR_SUCCESS) changed = TRUE;
                    return changed;
                } else {
                    CBexaConfig::BackupSection();
                }
                CBexaConfig::DeleteSection(u"Connection");
                // The lists are the server's now, none of them a discovered one.
                CBexaConfig::WriteProfileString(u"Comm", kDiscoveredServerValue, nullptr);
            }
            CBexaConfig::WriteProfileString(u"Connection", name, value);
            changed = TRUE;
        }
    }
    return changed;
}

int CSyncConnectionController::OnConfig(DeviceConfigMsg& msg) {
    CNameValueList list;
    list.Parse(CString(msg.m_list.ToString()));
    int number = 0;
    CString text;

    if (list.GetInt(u"Pulse", &number)) m_dwPulse = DWORD(number);
    CDeviceID identity;
    identity.Load();
    if (list.Get(u"DeviceID", text)) {
        m_strDeviceID = text;
        wcsncpy(identity.DeviceID, text, MAX_PATH - 1);
        identity.DeviceID[MAX_PATH - 1] = 0;
        identity.DeviceIDType = 5;
        identity.m_dwChanged |= CDeviceID::kIdChanged;
    }
    if (list.Get(u"DeviceName", text)) {
        wcsncpy(identity.DeviceName, text, MAX_PATH - 1);
        identity.DeviceName[MAX_PATH - 1] = 0;
        identity.NameType = CBexaConfig::GetProfileInt(u"Device", u"NameType", 0);
        identity.m_dwChanged |= CDeviceID::kNameChanged;
    }

    CNamedLock lock;
    lock.LockFile(u"zda.ini", kIniLockMs);
    identity.Save();
    BOOL changed = FALSE;
    if (list.Get(u"DeviceClass", text)) {
        CBexaConfig::WriteProfileString(u"Device", u"DeviceClass", text);
        changed = TRUE;
    }
    if (CBexaConfig::GetProfileInt(u"Device", u"DSIPLock", 0) == 0 && ApplyServerLists(list))
        changed = TRUE;
    bool tlsGiven = list.FindKey(u"TLS") >= 0;
    int tls = 0;
    if (tlsGiven) {
        list.GetInt(u"TLS", &tls);
        tls = tls != 0;
        CBexaConfig::WriteProfileInt(u"Comm", u"TLS", tls);
        RegWriteAppString(u"TLS", tls ? u"1" : u"0");
        changed = TRUE;
    }
    if (list.Get(u"DevLocation", text)) {
        CBexaConfig::WriteProfileString(u"Locations", u"Device", text);
        changed = TRUE;
    }
    lock.Release();
    if (changed) CBexaConfig::Export(TRUE);

    if (!(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY))
        m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);

    SC& channel = m_conn.m_transport;
    if (tls && channel.m_nState != CSslSocket::kSecure) {
        LogError(u"SCC: switch to SSL");
        ApplyTLSSetting();
        if (!channel.SetupTls(channel.m_pszHost ? channel.m_pszHost : u"")) return 1;
        if (channel.StartHandshake(kTlsHandshakeSeconds) != S_OK) return 1;
        DeviceInfoMsg info;
        FillDeviceInfo(info);
        info.m_hdr.dwFlags &= ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY);
        info.m_hdr.dwSeq = DWORD(++m_conn.m_nSeq);
        info.m_hdr.bByte10 = 1;
        if (m_conn.SendMsg(info) != 0) return 1;
    }
    return 0;
}
