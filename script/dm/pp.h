// PP: the DM server's PC session. The inherited status field is its
// handshake stage (0 new, 3 ready, 4 protocol check failed, 5 closed).
#pragma once

#include "script/stream/pc_local_session.h"

constexpr DWORD kPPStageReady = 3;
constexpr DWORD kPPStageClosed = 5;

class PP : public CPCLocalSession {
  public:
    // Compression 1, no keys, no transport, stage 0.
    PP();
    ~PP() override = default;

    // A transport and a stage below 4.
    virtual bool IsOpen() { return m_pTransport != nullptr && m_dwStatus < 4; }
    // Takes the place of PC::Disconnect: a message that cannot be decoded
    // marks the session closed.
    virtual void OnClose() { m_dwStatus = kPPStageClosed; }
    void Disconnect() override { OnClose(); }

    // status -1: a reply without status (flags gain 0x08 unless they have
    // it); otherwise field A := status and flags gain 0x18. Bits 0x04, 0x08
    // and 0x10 of the request are cleared first. The result of the send.
    static int SendReply(PP* session, CCommMsgBase& message, LONG status);

    // The remote-control handshake (pp_handshake.cpp): initialisation,
    // protocol check and version query until the session is ready.
    static BOOL Handshake(PP* session);
    // PC command 21: the device's version record.
    static BOOL GetVersion(PP* session, CCommMsgBase& request);
    // The access table against the session's mask (rc_access.cpp); a denied
    // request is answered with status 5 when it wants a reply.
    static BOOL CheckAccess(PP* session, CCommMsgBase& request);

    DWORD m_dwSessionFlags = 0;
    DWORD m_dwConnFlags = 0;
    DWORD m_dwAccessMask = 0xFFFFFFFF;
    DWORD m_dwPendingKeepAlive = 0;
    // The rights the device grants a remote session; the peer's "ACM" can
    // only narrow them.
    DWORD m_dwGrantedAccess = 0;
};
