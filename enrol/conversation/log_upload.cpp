// The log upload: the registry's queued log items go to the server as
// messages 32 on a second connection of their own, each acknowledged.
#include "enrol/conversation/log_upload.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/name_value_list.h"
#include "platform/device/device_id.h"
#include "platform/log.h"
#include "platform/log_mgr_registry.h"

namespace {

constexpr int kAckSeconds = 20;

// Writes the frame of msg and reads one acknowledgement; false on any
// failure.
bool SendItem(SC& connection, IdListMsg& msg, LONG seq) {
    MB frame;
    msg.m_hdr.dwSeq = DWORD(seq);
    if (!msg.Serialize(frame)) return false;
    if (connection.Send(frame.Data(), frame.Length(), kAckSeconds) != S_OK) return false;
    MB in;
    if (connection.ReceiveMsg(in, kAckSeconds) != S_OK) return false;
    ResultMsg ack;
    return ack.Deserialize(in);
}

} // namespace

bool MakeLogItemMessage(LPCWSTR item, IdListMsg& msg) {
    CNameValueList list(u'"');
    list.Parse(item ? item : u"");
    if (list.FindKey(u"Nid") < 0) return false;
    int nid = 0;
    list.GetInt(u"Nid", &nid);
    while (list.Remove(u"Nid")) {
    }
    msg.m_nValue = nid;
    msg.m_list.Clear();
    msg.m_list.Parse(list.ToString().str());
    return true;
}

void CSyncConnectionController::UploadLogQueue() {
    CLogMgrRegistry queue;
    if (queue.IsDrained()) return;
    SC connection;
    if (!Connect(connection)) return;
    CDeviceID identity;
    if (!identity.Load() && identity.DeviceIDType != 5) identity.GenerateID();
    IdListMsg msg;
    msg.m_strText = identity.DeviceID;
    LONG seq = 0;
    CString item;
    for (BOOL more = queue.ReadNextLine(item, TRUE); more; more = queue.ReadNextLine(item, FALSE)) {
        // Items without "Nid" are passed over and committed with the next
        // acknowledged one.
        if (!MakeLogItemMessage(item, msg)) continue;
        if (!SendItem(connection, msg, ++seq)) {
            LogError(u"SCC: Log upload failed; the items stay queued");
            connection.Close();
            return;
        }
        queue.CommitRead();
    }
    connection.Close();
    queue.IsDrained();
}
