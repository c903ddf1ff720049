// CommMgr: construction, sends, replies and the sink.
#include "comm/comm_mgr.h"

#include "comm/wire/ds_messages.h"

namespace {

constexpr int kSendTimeoutSeconds = 60;
constexpr BYTE kReplyStatus = 5;

} // namespace

CommMgr::CommMgr(LPCWSTR name) : m_strName(name) {
    InitializeCriticalSection(&m_cs);
}

CommMgr::~CommMgr() {
    DetachSink();
    m_transport.Close();
    DeleteCriticalSection(&m_cs);
}

void CommMgr::ResetForConnect() {
    m_nSeq = 0;
    m_dwLastReceiveTick = 0;
    m_dwLastPulseTick = 0;
    m_bConnected = 0;
    m_recv.Empty();
}

int CommMgr::SendMsg(DSMsg& msg) {
    MB out;
    if (!msg.Serialize(out) ||
        m_transport.Send(out.Data(), out.Length(), kSendTimeoutSeconds) != S_OK) {
        m_bConnected = 0;
        return 1;
    }
    OnSent(msg);
    return 0;
}

void CommMgr::SendReply(LONG answeredId, DWORD answeredSeq, int answeredType, BYTE error) {
    ReplyMsg reply;
    reply.m_bStatus = kReplyStatus;
    reply.m_nAnsweredType = answeredType;
    reply.m_bFinal = 0;
    reply.m_hdr.dwSeq = answeredSeq;
    reply.m_hdr.bError = error;
    reply.m_hdr.dwFlags = DS_FLAG_REPLY;
    reply.m_nId = answeredId;
    SendMsg(reply);
}

HRESULT CommMgr::FlushPending() {
    EnterCriticalSection(&m_cs);
    HRESULT hr = S_OK;
    if (m_pending.Length() > 0) {
        hr = m_transport.Send(m_pending.Data(), m_pending.Length(), kSendTimeoutSeconds);
        if (hr == S_OK) m_pending.Empty();
    }
    LeaveCriticalSection(&m_cs);
    return hr;
}

void CommMgr::AttachSink(PCMessageSink* sink) {
    DetachSink();
    EnterCriticalSection(&m_cs);
    m_pSink = sink;
    LeaveCriticalSection(&m_cs);
}

void CommMgr::DetachSink() {
    EnterCriticalSection(&m_cs);
    if (m_pSink) {
        m_pSink->OnDetach();
        m_pSink->Release();
        m_pSink = nullptr;
    }
    LeaveCriticalSection(&m_cs);
}
