// CPCLocalSession: the script engine's PC session on the client end of the
// stream pair. Every DM request is one Transact: send, then take the next
// message as the reply.
#pragma once

#include "comm/pc_connection.h"
#include "comm/wire/message_buffer.h"
#include "script/stream/mm_stream.h"
#include "script/stream/server_flag.h"

class CPCLocalSession : public PC {
  public:
    // Compression 0, no keys, the end's stream as transport; waits in steps
    // of 100 ms for the script server to run. With the server's thread given,
    // until it serves or the thread has ended; without, for at most waitMs on
    // the device clock. A server that does not come is logged once, and every
    // transaction then fails at once.
    explicit CPCLocalSession(CMMStream* end, DWORD waitMs = kScriptServerStartWaitMs,
                             HANDLE serverThread = nullptr);
    ~CPCLocalSession() override = default;

    // 0 a message was read (status holds its status field, 0 when absent;
    // the payload moves into reply when one is given), 1 failed, 2 time-out.
    // The next message is taken as the reply: requests are not matched, so
    // the reply of a transaction whose thread was stopped while it waited is
    // read and dropped before the next request goes out.
    int Transact(int code, const MB& payload, MB* reply);
    int Transact(int code, MB* reply) { return Transact(code, MB(), reply); }

    DWORD m_dwStatus = 0;
    // Requests sent whose reply has not been read.
    volatile LONG m_nInFlight = 0;

  protected:
    // For the server session, which waits for nothing.
    CPCLocalSession() = default;
    bool m_bNoServer = false;
};
