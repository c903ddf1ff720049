#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"

PDRecord* DMBegin(CCommMsgBase& request) {
    PDRecord* record = g_PD.ThreadGetData();
    if (!record || !request.m_pBody) return nullptr;
    record->dos.m_dwLastStatus = 0;
    return record;
}

BOOL DMReplyStatus(PDRecord* record, CCommMsgBase& request) {
    return PP::SendReply(record->session, request, LONG(record->dos.m_dwLastStatus)) == 0;
}
