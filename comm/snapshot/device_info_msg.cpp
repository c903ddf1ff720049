#include "comm/snapshot/device_info_msg.h"

#include "comm/wire/ds_messages.h"

bool DeviceInfoMsg::Write(MB& out, bool) {
    CWireNameValueList list(u'"');
    m_snapshot.BuildList(list, true);
    out.PushString(list.ToString());
    out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

bool DeviceInfoMsg::Read(MB& in, bool) {
    return m_snapshot.ParseList(in) && ReadDataBlob(in, m_data, DataCount::ZeroIsNone);
}
