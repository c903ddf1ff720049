#include "comm/wire/pc_envelope.h"

#include "comm/wire/compression.h"
#include "platform/log.h"

namespace {

void Scramble(BYTE* p, int n, BYTE key) {
    BYTE k = BYTE(key ^ kPCScrambleConst);
    for (int i = 0; i < n; ++i)
        p[i] ^= k;
}

} // namespace

bool CCommMsgBase::DoCompress(CCommMsgBase& m, MB& out, int level, BYTE key) {
    DWORD c = key ? PC_FLAG_SCRAMBLED : 0;
    MB empty;
    MB& body = m.m_pBody ? *m.m_pBody : empty;
    MB packed;
    if (level != 0 && body.Length() >= kPCCompressThreshold &&
        CompressBuffer(packed, body.Data(), body.Length(), level, 0) && packed.Length() > 0 &&
        packed.Length() < body.Length())
        c |= PC_FLAG_COMPRESSED;

    int start = out.Length();
    out.PushInt(0);
    out.Append(BYTE(PC_MARKER));
    out.Append(BYTE(m.m_nCommand));
    // The writer's own bits are set afresh; the gzip bit is cleared too, since
    // the writer never compresses with it.
    DWORD flags = c | (m.m_dwFlags & ~DWORD(0xC3));
    out.PushVarInt(flags);
    if (flags & PC_FLAG_FIELD_B) out.PushVarInt(m.m_dwFieldB);
    if (flags & PC_FLAG_FIELD_A) out.PushVarInt(m.m_dwFieldA);
    int scrambleFrom = out.Length();
    if (c & PC_FLAG_COMPRESSED) {
        out.PushVarInt(DWORD(body.Length()));
        out.AppendMB(packed);
    } else {
        out.AppendMB(body);
    }
    if (key) Scramble(out.Data() + scrambleFrom, out.Length() - scrambleFrom, key);
    WriteBE32(out.Data() + start, DWORD(out.Length() - start));
    return true;
}

bool CCommMsgBase::ReadHeader(CCommMsgBase& m, MB& in) {
    BYTE marker, command;
    if (!in.PopByte(marker) || marker != PC_MARKER || !in.PopByte(command)) return false;
    m.m_nCommand = command;
    if (!in.PopVarInt(m.m_dwFlags)) return false;
    if ((m.m_dwFlags & PC_FLAG_FIELD_B) && !in.PopVarInt(m.m_dwFieldB)) return false;
    if ((m.m_dwFlags & PC_FLAG_FIELD_A) && !in.PopVarInt(m.m_dwFieldA)) return false;
    return true;
}

bool CCommMsgBase::DoUncompress(CCommMsgBase& m, MB& in, BYTE key) {
    m.m_dwFlags = 0;
    m.m_nCommand = -1;
    m.m_dwFieldA = m.m_dwFieldB = 0;
    if (!m.m_pBody) return false;
    m.m_pBody->Empty();
    in.SetReadPos(0);
    DWORD total;
    if (!in.PopInt(total)) return false;
    if (total < DWORD(kPCMinEnvelope) || total > DWORD(kPCMaxEnvelope) ||
        total > DWORD(in.Length()))
        return false;
    // Header fields must end inside the envelope.
    MB head;
    head.Append(in.Data() + 4, int(total) - 4);
    if (!ReadHeader(m, head)) return false;
    int h = 4 + head.ReadPos();

    MB rest;
    rest.Append(in.Data() + h, int(total) - h);
    if (key && rest.Length() > 0 && (m.m_dwFlags & PC_FLAG_SCRAMBLED))
        Scramble(rest.Data(), rest.Length(), key);
    if ((m.m_dwFlags & PC_FLAG_COMPRESSED) && rest.Length() > 0) {
        DWORD size;
        if (!rest.PopVarInt(size)) return false;
        if (size > DWORD(kPCMaxBody) || !UncompressBuffer(*m.m_pBody, rest.ReadPtr(), rest.Unread(),
                                                          int(size), m.m_dwFlags & PC_FLAG_GZIP)) {
            LogError(u"CCommMsgBase::DoUncompress failed for cmd[%d], size[%d]", m.m_nCommand,
                     int(size));
            return false;
        }
    } else {
        m.m_pBody->AppendMB(rest);
    }
    in.SetReadPos(int(total));
    return true;
}
