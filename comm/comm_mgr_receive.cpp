// CommMgr: receiving. Pulses are echoed here and server receipts dropped;
// everything else goes to the caller.
#include "comm/comm_mgr.h"

#include "comm/wire/ds_messages.h"
#include "comm/wire/pc_envelope.h"
#include "platform/log.h"

#include <exception>
#include <memory>

namespace {

constexpr int kDefaultReceiveSeconds = 360;
// Until the first pulse the server may take a little longer.
constexpr int kFirstPulseGraceSeconds = 10;
constexpr BYTE kNoClassError = 12;

bool IsPCFrame(const MB& buffer) {
    return buffer.Length() >= 6 && buffer.Data()[4] == PC_MARKER &&
           LONG(ReadBE32(buffer.Data())) > 0;
}

} // namespace

bool CommMgr::TakePCFrame() {
    if (!IsPCFrame(m_recv)) return false;
    int length = LONG(ReadBE32(m_recv.Data()));
    EnterCriticalSection(&m_cs);
    if (m_pSink)
        m_pSink->Deliver(m_recv.Data(), length);
    else
        LogError(u"CommMgr: Unexpected PC message %d bytes", length);
    LeaveCriticalSection(&m_cs);
    m_recv.RemoveFrontMessage();
    return true;
}

DSMsg* CommMgr::ReceiveMsg(int timeoutSeconds) {
    if (FlushPending() != S_OK) return nullptr;
    int t = timeoutSeconds >= 0 ? timeoutSeconds : kDefaultReceiveSeconds;
    if (m_dwLastPulseTick == 0) t += kFirstPulseGraceSeconds;

    for (;;) {
        // A length that can never be valid would have us wait for bytes
        // that never form a frame: drop the connection instead.
        if (CheckFrameFront(m_recv) != FrameFront::Invalid && !IsFrameComplete(m_recv)) {
            HRESULT hr = m_transport.ReceiveMsg(m_recv, t);
            if (hr < 0) {
                m_bConnected = 0;
                LogError(u"CommMgr: Error 0x%x receiving message", hr);
                return nullptr;
            }
        }
        if (CheckFrameFront(m_recv) == FrameFront::Invalid) {
            LogError(u"CommMgr: Invalid frame length %d, closing the connection",
                     LONG(ReadBE32(m_recv.Data())));
            m_bConnected = 0;
            m_recv.Empty();
            m_transport.Close();
            return nullptr;
        }
        if (!TakePCFrame()) {
            DSMsg* msg = MsgFromStream(m_recv);
            m_recv.RemoveFrontMessage();
            if (!msg) return nullptr;
            if (msg->Type() != 3) return msg;
            LogDebug(u"A pulse message received");
            msg->m_hdr.dwFlags = (msg->m_hdr.dwFlags & ~DWORD(3)) | DS_FLAG_REPLY;
            SendMsg(*msg);
            delete msg;
        }
        if (m_recv.Length() == 0 && FlushPending() != S_OK) return nullptr;
    }
}

DSMsg* CommMgr::MsgFromStream(MB& buffer) {
    buffer.SetReadPos(0);
    DSMsgHeader header;
    if (!DSMsgHeader::Parse(buffer, header)) {
        LogError(u"CommMgr: invalid message header");
        return nullptr;
    }
    std::unique_ptr<DSMsg> msg;
    if (header.bType == 1) {
        msg = std::make_unique<ReplyMsg>();
    } else if (header.bType == 3) {
        msg = std::make_unique<PulseMsg>();
        m_dwLastPulseTick = GetTickCount();
    } else {
        msg.reset(CreateMessage(header.bType));
        if (!msg) {
            LogError(u"CommMgr: invalid message type %d", int(header.bType));
            SendReply(LONG(header.dwWord16), header.dwSeq, header.bType, kNoClassError);
            return nullptr;
        }
    }
    bool ok = false;
    // Only the class library throws while a message is read (out of memory,
    // string range); a thread being stopped unwinds through here.
    try {
        ok = msg->Deserialize(buffer);
    } catch (const std::exception&) {
        LogError(u"MsgFromStream: Exception");
    }
    if (!ok) {
        LogError(u"CommMgr: invalid message");
        return nullptr;
    }
    msg->m_nId = LONG(header.dwWord16);
    m_dwLastReceiveTick = GetTickCount();
    // The server's plain receipt of a device message.
    if (msg->Type() == 1 && static_cast<ReplyMsg*>(msg.get())->m_bStatus == 5 &&
        (msg->m_hdr.dwFlags & DS_FLAG_REPLY))
        return nullptr;
    return msg.release();
}
