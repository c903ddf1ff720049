// CommMgr: one connection to a DS. Owns the transport, the bytes received
// and not yet consumed, and turns frames into messages and back; answers the
// server's pulses itself. The factory of message classes is a subclass's.
#pragma once

#include "comm/wire/ds_msg.h"
#include "comm/wire/message_buffer.h"
#include "comm/transport/secure_channel.h"

#include "ce/ce.h"

// Receiver of PC frames (0xD6) arriving on a DS connection.
class PCMessageSink {
  public:
    virtual void Deliver(const BYTE* frame, int length) = 0;
    virtual void OnDetach() = 0;
    virtual void Release() = 0;

  protected:
    virtual ~PCMessageSink() = default;
};

class CommMgr {
  public:
    explicit CommMgr(LPCWSTR name = u"FW Device Agent");
    virtual ~CommMgr();
    CommMgr(const CommMgr&) = delete;
    CommMgr& operator=(const CommMgr&) = delete;

    // A new message of a type received, or null when it has no class.
    virtual DSMsg* CreateMessage(int type) = 0;

    // 0 sent, 1 failed (the connected flag falls).
    int SendMsg(DSMsg& msg);
    // A reply (type 1, status 5) to a received message.
    void SendReply(LONG answeredId, DWORD answeredSeq, int answeredType, BYTE error);
    // The next message other than a pulse or a server receipt (the caller
    // deletes it), or null; timeoutSeconds < 0 takes the default.
    DSMsg* ReceiveMsg(int timeoutSeconds);
    DSMsg* MsgFromStream(MB& buffer);
    HRESULT FlushPending();
    void DetachSink();
    // Attaches a receiver of PC frames (the connection takes its reference).
    void AttachSink(PCMessageSink* sink);

    // Clears the counters, ticks, connected flag and received bytes before a
    // new connection.
    void ResetForConnect();

    MB m_recv;
    SC m_transport;
    LONG m_nSeq = 0;
    DWORD m_dwLastReceiveTick = 0;
    DWORD m_dwLastPulseTick = 0;
    LONG m_bConnected = 0;
    CString m_strName;

  protected:
    // Called after a message went out whole.
    virtual void OnSent(DSMsg& msg) { (void)msg; }

  private:
    // Hands a PC frame at the front to the sink; true when one was there.
    bool TakePCFrame();

    CRITICAL_SECTION m_cs;
    MB m_pending;
    PCMessageSink* m_pSink = nullptr;
};
