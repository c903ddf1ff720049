#include "script/dm/pp.h"

#include "script/dm_client/dm_codes.h"

PP::PP() {
    m_nCompressLevel = 1;
    m_bSendKey = 0;
    m_bRecvKey = 0;
    m_pTransport = nullptr;
    m_dwStatus = 0;
}

int PP::SendReply(PP* session, CCommMsgBase& message, LONG status) {
    constexpr DWORD kCleared = kDMFlagReplyWanted | kDMFlagReply | kDMFlagStatus;
    if (status == -1) {
        if (!(message.m_dwFlags & kDMFlagReply))
            message.m_dwFlags = (message.m_dwFlags & ~kCleared) | kDMFlagReply;
    } else {
        message.m_dwFieldA = DWORD(status);
        message.m_dwFlags = (message.m_dwFlags & ~kCleared) | kDMFlagReply | kDMFlagStatus;
    }
    return session->SendMessage(message);
}
