#include "comm/wire/ds_messages.h"

bool ReadDataBlob(MB& in, MB& data, DataCount rule) {
    data.Empty();
    LONG n;
    if (!in.PopInt(n)) return false;
    if (rule == DataCount::NotPositiveIsNone && n <= 0) return true;
    if (n == 0) return true;
    if (n == -1) return in.TransferTo(data, -1);
    return in.TransferTo(data, n);
}

void WriteFreeSpace(MB& out, ULONGLONG v) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = BYTE(v >> (8 * i));
    out.Append(b, 8);
}

bool ReadFreeSpace(MB& in, ULONGLONG& v) {
    BYTE b[8];
    if (!in.PopData(8, b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return true;
}

bool ReplyMsg::Write(MB& out, bool) {
    out.PushString(m_strText);
    out.Append(m_bStatus);
    out.PushInt(DWORD(m_nAnsweredType));
    out.Append(m_bFinal);
    return true;
}

bool ReplyMsg::Read(MB& in, bool) {
    if (!in.PopString(m_strText) || !in.PopByte(m_bStatus) || !in.PopInt(m_nAnsweredType) ||
        !in.PopByte(m_bFinal))
        return false;
    m_bFinal = m_bFinal ? 1 : 0;
    return true;
}

bool ResultMsg::Write(MB& out, bool) {
    out.PushInt(DWORD(m_nCode));
    if (m_nDetail != 0) out.PushInt(DWORD(m_nDetail));
    return true;
}

bool ResultMsg::Read(MB& in, bool) {
    if (!in.PopInt(m_nCode)) return false;
    if (in.Unread() >= 4) return in.PopInt(m_nDetail);
    m_nDetail = 0;
    return true;
}

bool DeviceConfigMsg::Write(MB& out, bool) {
    out.PushString(m_list.ToString());
    return true;
}

bool DeviceConfigMsg::Read(MB& in, bool) {
    std::u16string text;
    if (!in.PopString(text)) return false;
    m_list.Parse(text);
    return true;
}

bool DataMsg::Write(MB& out, bool reply) {
    if (reply) return true;
    out.PushInt(DWORD(m_nCount));
    out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

bool DataMsg::Read(MB& in, bool reply) {
    if (reply) return true;
    return in.PopInt(m_nCount) && ReadDataBlob(in, m_data, DataCount::NotPositiveIsNone);
}

bool IdDataMsg::Write(MB& out, bool) {
    CWireNameValueList list(u'"');
    list.Set(u"ID", m_strId.str(), true);
    out.PushString(list.ToString());
    out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

bool IdDataMsg::Read(MB& in, bool) {
    std::u16string text;
    if (!in.PopString(text)) return false;
    CWireNameValueList list(u'"');
    list.Parse(text);
    std::u16string id;
    list.Get(u"ID", id);
    m_strId = CString(std::move(id));
    return ReadDataBlob(in, m_data, DataCount::NotPositiveIsNone);
}

bool DeviceMessageMsg::Write(MB& out, bool) {
    out.PushInt(DWORD(m_nStyle));
    out.PushInt(DWORD(m_nTimeout));
    out.PushString(m_strText);
    return true;
}

bool DeviceMessageMsg::Read(MB& in, bool) {
    // Only accepted when the server wants no answer.
    if (!(m_hdr.dwFlags & DS_FLAG_NO_REPLY)) return false;
    return in.PopInt(m_nStyle) && in.PopInt(m_nTimeout) && in.PopString(m_strText);
}

bool NamedDataMsg::Write(MB& out, bool) {
    out.PushString(m_strCommand);
    out.PushInt(DWORD(m_nFlags));
    out.PushInt(DWORD(m_nResult));
    out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

bool NamedDataMsg::Read(MB& in, bool) {
    return in.PopString(m_strCommand) && in.PopInt(m_nFlags) && in.PopInt(m_nResult) &&
           ReadDataBlob(in, m_data, DataCount::NotPositiveIsNone);
}

bool StringMsg::Write(MB& out, bool) {
    out.PushString(m_strText);
    return true;
}

bool StringMsg::Read(MB& in, bool) {
    return in.PopString(m_strText);
}

bool IdListMsg::Write(MB& out, bool) {
    out.PushInt(DWORD(m_nValue));
    out.PushString(m_strText);
    out.PushString(m_list.ToString());
    return true;
}

bool IdListMsg::Read(MB& in, bool) {
    std::u16string text;
    if (!in.PopInt(m_nValue) || !in.PopString(m_strText) || !in.PopString(text)) return false;
    m_list.Parse(text);
    return true;
}

bool BinaryDataMsg::Write(MB& out, bool) {
    out.PushInt(DWORD(m_nKind));
    out.PushBlob(m_data.Data(), m_data.Length());
    return true;
}

bool BinaryDataMsg::Read(MB& in, bool) {
    return in.PopInt(m_nKind) && ReadDataBlob(in, m_data, DataCount::ZeroIsNone);
}
