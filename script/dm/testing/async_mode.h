// Test helper: switches the script server's record to the asynchronous mode
// of a remote session, so that its asynchronous codes run on the worker.
#pragma once

#include "script/dm/dm_dispatch.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/stream/pc_local_session.h"

namespace dm_testing {

// The handler that switches the serving record: it answers with status 0.
inline BOOL SwitchToAsync(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    record->dos.m_bAsync = 1;
    request.m_pBody->Empty();
    return DMReplyStatus(record, request);
}

// Switches the server behind session through code (its handler is put back
// afterwards); true when the server answered. Lasts until its loop starts
// again.
inline bool UseWorker(CPCLocalSession* session, int code = 183) {
    DMHandler saved = SetDMHandler(code, SwitchToAsync);
    MB reply;
    bool ok = session->Transact(code, MB(), &reply) == 0 && session->m_dwStatus == 0;
    SetDMHandler(code, saved);
    return ok;
}

} // namespace dm_testing
