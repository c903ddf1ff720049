#include "comm/wire/ds_messages.h"

#include <cstring>

UiRequestMsg::UiRequestMsg() : DSMsg(100) {
    m_hdr.bByte10 = 0;
}

UiRequestMsg& UiRequestMsg::operator=(const UiRequestMsg& o) {
    if (&o == this) return *this;
    m_nId = o.m_nId;
    m_hdr = o.m_hdr;
    m_nCompressLevel = o.m_nCompressLevel;
    m_nScramble = o.m_nScramble;
    std::memcpy(m_szPath, o.m_szPath, sizeof m_szPath);
    m_strText1 = o.m_strText1;
    m_nSelector = o.m_nSelector;
    m_nValueA = o.m_nValueA;
    m_nValueB = o.m_nValueB;
    m_nValueC = o.m_nValueC;
    m_nValueD = o.m_nValueD;
    m_dwFlags = o.m_dwFlags;
    std::memcpy(m_legacy, o.m_legacy, sizeof m_legacy);
    m_strText2 = o.m_strText2;
    m_data.CopyFrom(o.m_data);
    std::memcpy(m_trailing, o.m_trailing, sizeof m_trailing);
    m_strText3 = o.m_strText3;
    m_bLegacy = o.m_bLegacy;
    return *this;
}

bool UiRequestMsg::Write(MB& out, bool) {
    out.PushString(m_szPath);
    if (m_bLegacy) {
        out.PushInt(DWORD(m_nSelector));
        out.PushInt(m_dwFlags & 1);
        for (LONG v : m_legacy)
            out.PushInt(DWORD(v));
        out.PushInt(DWORD(m_nValueC));
        if (m_nSelector == 0) out.PushString(m_strText2);
        return true;
    }
    out.PushString(m_strText1);
    for (LONG v : {m_nSelector, m_nValueA, m_nValueB, m_nValueC, m_nValueD})
        out.PushInt(DWORD(v));
    out.PushInt(m_dwFlags);
    if (m_nSelector == 0) out.PushString(m_strText2);
    if (m_dwFlags & 0x10) out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

namespace {

// The current layout: a string, 24 bytes whose first int32 is a selector in
// -2..6, and for selector 0 another string. Consumes nothing.
bool LooksCurrent(MB& in) {
    in.m_nMarkA = in.ReadPos();
    bool current = false;
    if (in.SkipString() && in.Unread() >= 24) {
        LONG selector = LONG(ReadBE32(in.ReadPtr()));
        if (selector >= -2 && selector <= 6) {
            in.SetReadPos(in.ReadPos() + 24);
            current = selector != 0 || in.SkipString();
        }
    }
    in.SetReadPos(in.m_nMarkA);
    in.m_nMarkA = -1;
    return current;
}

} // namespace

bool UiRequestMsg::Read(MB& in, bool) {
    m_nSelector = m_nValueC = m_nValueD = 0;
    m_dwFlags = 0;
    m_nValueA = m_nValueB = -1;
    m_data.Empty();
    if (!in.PopStringBuf(m_szPath, MAX_PATH, false)) return false;
    if (LooksCurrent(in)) {
        m_bLegacy = 0;
        if (!in.PopString(m_strText1) || !in.PopInt(m_nSelector) || !in.PopInt(m_nValueA) ||
            !in.PopInt(m_nValueB) || !in.PopInt(m_nValueC) || !in.PopInt(m_nValueD) ||
            !in.PopInt(m_dwFlags))
            return false;
        if (m_nSelector == 0 && !in.PopString(m_strText2)) return false;
        if ((m_dwFlags & 0x10) && !in.PopMB(m_data)) return false;
        if (m_dwFlags & 0x20)
            for (LONG& v : m_trailing)
                if (!in.PopInt(v)) return false;
        if ((m_dwFlags & 0x40) && !in.PopString(m_strText3)) return false;
        return true;
    }
    m_bLegacy = 1;
    LONG legacyFlag;
    if (!in.PopInt(m_nSelector) || !in.PopInt(legacyFlag)) return false;
    if (legacyFlag) m_dwFlags |= 1;
    for (LONG& v : m_legacy)
        if (!in.PopInt(v)) return false;
    if (in.Unread() >= 4) {
        in.PopInt(m_nValueC);
        if (m_nSelector == 0 && !in.PopString(m_strText2)) return false;
    }
    return true;
}
