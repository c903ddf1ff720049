// Message 21: the server's acknowledgements of reports and registration, the
// install report they answer, and a new device ID after a conflict.
#include "enrol/install/sync_controller.h"

#include "enrol/install/install_log.h"
#include "enrol/connection/server_entry.h"
#include "platform/config/bexa_config.h"
#include "platform/device/device_id.h"
#include "platform/log.h"
#include "platform/net/ip_helper.h"
#include "platform/net/ndis_adapter.h"
#include "platform/shell/res_library.h"

#include <cstring>

namespace {

constexpr DWORD kBackupFlag = 0x02;
constexpr DWORD kDefaultRetryDelay = 30000;
constexpr int kAckWaitSeconds = 60;
constexpr UINT kBadSiteTextId = 101;

// The address of the wireless adapter, else of the primary one.
CString AdapterAddress() {
    if (!LoadIpHelper()) return CString(u"127.0.0.1");
    IP_ADAPTER_INFO record{};
    if (!GetWirelessAdapterInfo(&record) && FindPrimaryAdapter(&record) < 0) return CString();
    return CString(record.IpAddressList.IpAddress.String);
}

} // namespace

void CSyncConnectionController::MakeTempDeviceID(CString& text) {
    std::string address = ce::Utf16ToAnsi(AdapterAddress().str());
    DWORD a = inet_addr(address.c_str());
    BYTE bytes[4];
    std::memcpy(bytes, &a, 4);
    DWORD value =
        DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
    static const BYTE marker[8] = {'F', 'L', 'E', 'E', 'T', 'W', 'D', 'N'};
    WCHAR out[64] = {};
    _snwprintf(out, 63, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", GetTickCount(),
               value >> 16, value & 0xFFFF, marker[0], marker[1], marker[2], marker[3], marker[4],
               marker[5], marker[6], marker[7]);
    text = out;
}

BOOL CSyncConnectionController::OnDuplicateDeviceID() {
    CString old = m_strDeviceID;
    LogError(u"Duplicate Device ID error old id(%s)", old.GetString());
    m_strNext22 = old;
    CDeviceID identity;
    identity.Load();
    bool serverGiven = identity.DeviceIDType == 5;
    bool made = true;
    if (serverGiven) {
        identity.DeviceID[0] = 0;
        identity.m_dwChanged |= CDeviceID::kIdChanged;
        identity.Save();
    } else {
        made = identity.GenerateID();
    }
    bool temporary = false;
    if (!made) {
        LogDebug(u"Duplicate Device ID ReGenerateID fail, using temp ID.");
        temporary = true;
    } else if (!serverGiven && _wcsicmp(identity.DeviceID, old) == 0) {
        LogError(u"Duplicate Device ID ReGenerateID is same as old one, using temp ID.");
        temporary = true;
    }
    if (temporary) {
        CString id;
        MakeTempDeviceID(id);
        wcsncpy(identity.DeviceID, id, MAX_PATH - 1);
        identity.m_dwChanged |= CDeviceID::kIdChanged;
        identity.Save();
    }
    m_strDeviceID = identity.DeviceID;
    LogDebug(u"Duplicate Device ID error new id(%s)", m_strDeviceID.GetString());
    return TRUE;
}

void CSyncConnectionController::RemoveLiveServerEntry() {
    WCHAR prefix[16] = {};
    MakeServerValueName(prefix, m_nLiveList, -1);
    int number = m_nLiveEntry + 1;
    LogError(u"SCC: Bad site name, delete server %s%d", prefix, number);
    LPCWSTR section = (m_dwConnectFlags & kBackupFlag) ? u"ConnBak" : u"Connection";
    for (int n = number;; ++n) {
        CString following = ReadServerEntry(section, m_nLiveList, n);
        WCHAR name[32] = {};
        MakeServerValueName(name, m_nLiveList, n - 1);
        if (following.IsEmpty()) {
            CBexaConfig::WriteProfileString(section, name, nullptr);
            break;
        }
        CBexaConfig::WriteProfileString(section, name, following);
    }
    CBexaConfig::Export(TRUE);
}

int CSyncConnectionController::OnAck(ResultMsg& msg) {
    if (!(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY))
        m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);
    int code = int(msg.m_nCode);
    if (InterlockedExchange(&m_lReportWait, 0) && code == 0) {
        CLogMgrDevice log;
        if (log.m_sLogFile[0]) {
            log.CommitSent(m_nReportedLines);
            log.DeleteWhenAllSent();
        }
    }
    if (code == 0) return 0;
    LogError(u"SCC::OnAckError: %d", code);
    CString text;
    switch (code) {
    case 101:
        DeleteCachedSnapshot();
        OnDuplicateDeviceID();
        return code;
    case 102:
        text = u"No matching Add Devices Rule";
        break;
    case 103:
        text = u"Invalid version";
        break;
    case 106: {
        // Read as the server selection reads it: bootstrap exports write
        // seconds, and such small values mean the default.
        int delay = CBexaConfig::GetProfileInt(u"Comm", u"RetryDelay", int(kDefaultRetryDelay));
        m_dwIdleWait = delay <= 5000 ? kDefaultRetryDelay : DWORD(delay);
        return code;
    }
    case 107:
        DeleteCachedSnapshot();
        text = u"The server cannot take this device now";
        break;
    case 108:
        if (CBexaConfig::GetProfileInt(u"Comm", u"Broadcast", 1) != 0) {
            RemoveLiveServerEntry();
            return code;
        }
        LoadResString(text, kBadSiteTextId);
        break;
    case 109:
        DeleteCachedSnapshot();
        return 0;
    case 112:
        text = u"No matching Agent ID found";
        break;
    case 113:
        text = u"Unknown device type";
        break;
    default:
        return code;
    }
    MessageBox(nullptr, text, nullptr, MB_SETFOREGROUND);
    CloseConnection();
    ExitProcess(DWORD(-1));
    return code;
}

int CSyncConnectionController::SendInstallReport(BOOL wait) {
    static constexpr WCHAR kFn[] = u"CSyncConnectionController::SendInstallReport";
    LogDebug(u"[%s] started", kFn);
    IdDataMsg msg;
    CLogMgrDevice log;
    int sent = 0;
    log.LoadLog(msg.m_data, &sent);
    if (msg.m_data.Length() == 0) return 0;
    LogDebug(u"[%s] m_strDevID: '%s'", kFn, m_strDeviceID.GetString());
    msg.m_strId = m_strDeviceID;
    InterlockedExchange(&m_lReportWait, 0);
    msg.m_hdr.dwFlags &= ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY);
    msg.m_hdr.dwSeq = DWORD(InterlockedIncrement(&m_conn.m_nSeq));
    msg.m_hdr.bByte10 = 1;
    if (m_conn.SendMsg(msg) != 0) return kPumpNoConnection;
    m_nReportedLines = sent;
    InterlockedExchange(&m_lReportWait, 1);
    if (!wait) return 0;
    return WaitMessage(21, kAckWaitSeconds, nullptr);
}
