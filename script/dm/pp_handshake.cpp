#include "script/dm/pp_handshake.h"

#include "platform/log.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm_client/dm_payload.h"

#include <cstring>

namespace {

DWORD BigEndian32(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

// Seconds between the peer's keep-alives for a speed class.
DWORD KeepAlive(BYTE speedClass) {
    switch (speedClass) {
    case 1:
        return 20;
    case 2:
        return 40;
    case 3:
        return 4294967;
    default:
        return 10;
    }
}

std::u16string UserEcho() {
    return u";User=\"" + std::u16string(g_szRCUser) + u"\";";
}

void SetUser(const std::u16string& user) {
    constexpr size_t kMost = sizeof g_szRCUser / sizeof g_szRCUser[0] - 1;
    size_t n = user.size() < kMost ? user.size() : kMost;
    std::memcpy(g_szRCUser, user.data(), n * sizeof(WCHAR));
    g_szRCUser[n] = 0;
}

} // namespace

std::u16string GetInitParam(std::u16string_view text, std::u16string_view name) {
    if (name.empty()) return {};
    for (size_t at = text.find(name); at != std::u16string_view::npos;
         at = text.find(name, at + 1)) {
        size_t equals = at + name.size();
        if (equals >= text.size() || text[equals] != u'=') continue;
        size_t begin = equals + 1;
        size_t end = text.find(u';', begin);
        std::u16string_view value = text.substr(
            begin, end == std::u16string_view::npos ? std::u16string_view::npos : end - begin);
        if (!value.empty() && value.front() == u'"') value.remove_prefix(1);
        if (!value.empty() && value.back() == u'"') value.remove_suffix(1);
        return std::u16string(value);
    }
    return {};
}

BOOL ParseAccessMask(std::u16string_view text, DWORD* mask) {
    if (text.empty() || text.size() > 10) return FALSE;
    unsigned long long value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return FALSE;
        value = value * 10 + unsigned(c - u'0');
    }
    if (value > 0xFFFFFFFFull) return FALSE;
    *mask = DWORD(value);
    return TRUE;
}

void InitDevice(PP* session, CCommMsgBase& request) {
    LogEvent(u"InitDevice");
    MB& body = *request.m_pBody;
    const bool whole = body.Length() >= 16;
    BYTE record[16] = {};
    DWORD peerMask = 0;
    if (whole) {
        std::memcpy(record, body.Data(), sizeof record);
        MB rest;
        rest.Append(body.Data() + 16, body.Length() - 16);
        std::u16string params = DMArgs(rest).String();
        std::u16string user = GetInitParam(params, u"User");
        if (!user.empty()) SetUser(user);
        std::u16string acm = GetInitParam(params, u"ACM");
        if (!ParseAccessMask(acm, &peerMask)) peerMask = 0;
    }
    // The device grants the rights; the peer's mask can only narrow them, and
    // a missing or zero mask leaves none.
    session->m_dwAccessMask = session->m_dwGrantedAccess & peerMask;

    const BYTE fresh = BYTE(Random() & 0xFF);
    BYTE status;
    std::u16string text;
    if (!whole) {
        status = kRCInitShort;
        if (g_szRCUser[0]) text = UserEcho();
    } else if (record[12] != kRCVersionMajor || record[13] != kRCVersionMinor) {
        status = kRCInitVersionMismatch;
    } else {
        session->m_dwConnFlags = BigEndian32(record);
        session->m_dwSessionFlags = BigEndian32(record + 4);
        DWORD keepAlive = KeepAlive(record[8]);
        if (session->m_pTransport)
            session->m_pTransport->SetOption(0, keepAlive * 2);
        else
            session->m_dwPendingKeepAlive = keepAlive;
        LogDebug(u"InitDevice: m_dwConnFlags = 0x%x", session->m_dwConnFlags);
        session->m_dwConnFlags &= ~DWORD(0x800);
        const DWORD flags = session->m_dwSessionFlags;
        session->m_nCompressLevel = (flags & kRCSessionNoCompression) ? 0
                                    : (session->m_dwConnFlags & 0x40) ? 9
                                                                      : 1;
        session->m_bRecvKey = record[9];
        if (flags & kRCSessionSoftReset) {
            LogError(u"InitDevice: PKK_WARM_RESET...");
            // The peer asks for it before any right is checked: only a session
            // granted the soft reset gets it.
            if (session->m_dwAccessMask & kRCAccessSoftReset) {
                LogEvent(u"call SoftResetDevice");
                DMResetDevice(FALSE);
            } else {
                LogWarning(u"InitDevice: no reset without the soft-reset right");
            }
        }
        if (g_szRCUser[0] && !(flags & kRCSessionNoUserEcho)) text = UserEcho();
        status = (flags & kRCSessionCheckFollows) ? kRCInitCheckFollows : kRCInitDone;
    }

    const BYTE reply[8] = {
        0x00, 0x08, status, BYTE(~kRCVersionMinor), 0xFF, fresh, BYTE(~kRCVersionMajor), 0};
    body.Free();
    body.Append(reply, sizeof reply);
    PushDMString(body, text);

    if (status == kRCInitDone) session->m_dwStatus = kPPStageReady;
    // The protocol check needs stage 2.
    if (status == kRCInitCheckFollows) session->m_dwStatus = kPPStageCheck;
    session->m_bSendKey = fresh;
}

BOOL PP::Handshake(PP* session) {
    LogEvent(u"RC handshake entry: %d", session->m_dwStatus);
    if (session->m_dwPendingKeepAlive && session->m_pTransport)
        session->m_pTransport->SetOption(0, session->m_dwPendingKeepAlive);
    while (session->m_dwStatus != kPPStageReady) {
        PCCommand request;
        int r = session->WaitMessage(request);
        if (r != 0) {
            LogError(u"Error %d waiting for PC protocol command", r);
            return FALSE;
        }
        LogEvent(u"PC protocol command: %d", int(request.m_nCommand));
        switch (request.m_nCommand) {
        case 0:
            return FALSE;
        case 1: {
            InitDevice(session, request);
            // The reply goes out unscrambled; the new key counts from the
            // next message on.
            BYTE key = session->m_bSendKey;
            session->m_bSendKey = 0;
            r = SendReply(session, request, -1);
            session->m_bSendKey = key;
            if (r != 0) {
                LogError(u"InitDevice: Error sending reply");
                return FALSE;
            }
            break;
        }
        case 2:
            break;
        case 8:
            if (ProtoCheck(session, request) != 0) return FALSE;
            break;
        case 21:
            if (!GetVersion(session, request)) return FALSE;
            break;
        default:
            LogError(u"Invalid PC protocol command: %d", int(request.m_nCommand));
            return FALSE;
        }
    }
    return TRUE;
}
