// The common frame of a DM handler that answers with a status: the calling
// thread's record, the payload its arguments are read from and its reply
// written to, and the last status the reply carries.
#pragma once

#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"

struct DMCall {
    PDRecord* record;
    MB& payload;
    DWORD& status;
    CDOSMgr& dos;
};

// Runs body on the frame of request and sends its reply with the status;
// FALSE when the calling thread has no record.
template <typename F> BOOL DMHandle(CCommMsgBase& request, F&& body) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    DMCall c{record, *request.m_pBody, record->dos.m_dwLastStatus, record->dos};
    body(c);
    return DMReplyStatus(record, request);
}
