// PC: a connection that sends and waits for PC messages over a byte stream.
// Results: 0 done, 1 error, 2 time-out.
#pragma once

#include "comm/wire/pc_envelope.h"
#include "comm/transport/stream.h"

#include "ce/ce.h"

class PC {
  public:
    PC() { InitializeCriticalSection(&m_lock); }
    virtual ~PC() { DeleteCriticalSection(&m_lock); }
    PC(const PC&) = delete;
    PC& operator=(const PC&) = delete;

    virtual bool IsConnected() { return m_pTransport != nullptr; }
    virtual void Disconnect() { m_pTransport = nullptr; }
    virtual int SendMessage(CCommMsgBase& message);

    int WaitMessage(CCommMsgBase& message);
    int SendCommand(int command, const void* data, int length);

    int m_nCompressLevel = 1;
    BYTE m_bSendKey = 0;
    BYTE m_bRecvKey = 0;
    ITransportStream* m_pTransport = nullptr;
    LONG volatile m_nBusy = 0;

  protected:
    CRITICAL_SECTION m_lock;
    MB m_recv;
};
