// The asynchronous DM codes (72, 86, 93, 105, 107, 129, 130): run inline by
// the script server, on the CDOSMgr's worker thread in a remote session,
// where a new asynchronous request cancels the job that still runs.
#pragma once

#include "comm/wire/pc_envelope.h"
#include "script/dm/dos_mgr.h"

class PP;

// One asynchronous request: the session's CDOSMgr, the session that gets
// the reply and a copy of the request that owns its payload. Freed by the
// worker when done.
struct DMAsyncJob {
    CDOSMgr* dos = nullptr;
    PP* session = nullptr;
    PCCommand message;
};

// What a job's operation works with: the payload it replaces by the reply,
// the status it sets (0 on entry) and the cancel event (null when nothing
// cancels it).
struct DMJob {
    CDOSMgr& dos;
    MB& payload;
    DWORD& status;
    HANDLE cancel;
};

using DMJobOperation = void (*)(DMJob& job);

// The operation of an asynchronous code, or null.
DMJobOperation DMJobFor(int code);
// Replaces the operation of an asynchronous code and returns the previous
// one (tests put their own there); null for any other code.
DMJobOperation SetDMJob(int code, DMJobOperation operation);

namespace DM {

// Runs request as a job of dos: inline without the asynchronous flag;
// otherwise the running job is cancelled and joined (3000 ms, then
// terminated), the cancel event cleared and the job started on the worker.
// FALSE when the job could not be made or started.
BOOL RunAsync(CDOSMgr& dos, CCommMsgBase& request);
// The worker: runs one job and replies on its session unless the job was
// cancelled; frees the job. 0.
DWORD AsyncWorker(LPVOID job);
// At the end of a session: cancels and joins the job that still runs
// (3000 ms, then terminated) and clears the cancel event, so that the next
// session's exports and imports do not find it set.
void StopAsync(CDOSMgr& dos);

} // namespace DM

// The server loop's handler of the asynchronous codes: DM::RunAsync with the
// calling thread's CDOSMgr.
BOOL DMRunAsync(CCommMsgBase& request);
