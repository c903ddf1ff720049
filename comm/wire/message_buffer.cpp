#include "comm/wire/message_buffer.h"

#include "platform/log.h"
#include "ce/ce.h"

#include <climits>
#include <cstdlib>
#include <cstring>

MB::~MB() {
    std::free(m_pData);
}

bool MB::MakeRoom(int n) {
    if (n >= 0 && m_nCapacity - m_nLength >= n) return true;
    long long want = -1;
    if (n >= 0) want = (long long)m_nLength + (m_nGrowth ? m_nGrowth : 1024) + n;
    // Negative counts and sizes past the int range are refused outright.
    void* p = (want < 0 || want > INT_MAX) ? nullptr : std::realloc(m_pData, size_t(want));
    if (!p) {
        LogError(u"MB::MakeRoom:Error resizing (%d %d %d)", m_nCapacity, m_nLength, n);
        return false;
    }
    m_pData = static_cast<BYTE*>(p);
    m_nCapacity = int(want);
    return true;
}

bool MB::Append(const void* bytes, int n) {
    if (!MakeRoom(n)) return false;
    if (n > 0) std::memcpy(m_pData + m_nLength, bytes, size_t(n));
    m_nLength += n;
    return true;
}

void MB::CopyFrom(const MB& other) {
    if (&other == this) return;
    m_nLength = m_nReadPos = 0;
    m_nGrowth = other.m_nGrowth;
    Append(other.m_pData, other.m_nLength);
    m_nMarkA = m_nMarkB = -1;
}

void MB::MoveTo(MB& other) {
    if (&other == this) return;
    std::free(other.m_pData);
    other.m_pData = m_pData;
    other.m_nCapacity = m_nCapacity;
    other.m_nLength = m_nLength;
    other.m_nReadPos = m_nReadPos;
    m_pData = nullptr;
    m_nCapacity = m_nLength = m_nReadPos = 0;
}

bool MB::TransferTo(MB& other, int n) {
    if (n == -1) n = Unread();
    if (n < 0 || n > Unread()) return false;
    if (n == 0) return true;
    if (!other.Append(m_pData + m_nReadPos, n)) return false;
    m_nReadPos += n;
    return true;
}

void MB::Free() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nCapacity = m_nLength = m_nReadPos = 0;
}

bool MB::RemoveFrontMessage() {
    long long l = m_nLength >= 4 ? LONG(ReadBE32(m_pData)) : 0;
    if (l < 0) {
        m_nLength = m_nReadPos = 0;
        return false;
    }
    if (l == 0 || m_nLength < l) return false;
    int oldLength = m_nLength;
    std::memmove(m_pData, m_pData + l, size_t(m_nLength - l));
    m_nLength -= int(l);
    long long pos = (m_nReadPos < oldLength ? m_nReadPos : oldLength) - l;
    m_nReadPos = pos < 0 ? 0 : int(pos);
    return true;
}

bool MB::PushInt(DWORD v) {
    BYTE b[4];
    WriteBE32(b, v);
    return Append(b, 4);
}

bool MB::PushVarInt(DWORD v) {
    BYTE b[5];
    int n = 0;
    do {
        b[n] = BYTE(v & 0x7F);
        v >>= 7;
        if (v) b[n] |= 0x80;
        ++n;
    } while (v);
    return Append(b, n);
}

bool MB::PushString(const WCHAR* text, int chars) {
    if (chars < 0) chars = int(ce::View(text).size()) + 1;
    if (chars == 0) return PushInt(0);
    if (chars > INT_MAX / 2 || !MakeRoom(4 + chars * 2)) return false;
    PushInt(DWORD(chars) * 2);
    for (int i = 0; i < chars; ++i) {
        WCHAR c = i < chars - 1 ? text[i] : 0;
        BYTE le[2] = {BYTE(c), BYTE(c >> 8)};
        Append(le, 2);
    }
    return true;
}

bool MB::PushString(std::u16string_view text) {
    std::u16string copy(text);
    return PushString(copy.c_str(), int(copy.size()) + 1);
}

void MB::DropRead(bool always) {
    if (m_nReadPos == 0) return;
    int unread = m_nLength - m_nReadPos;
    if (!always && m_nReadPos < unread) return;
    if (unread > 0) std::memmove(m_pData, m_pData + m_nReadPos, size_t(unread));
    m_nLength = unread;
    m_nReadPos = 0;
}

void MB::SetReadPos(int pos) {
    m_nReadPos = pos < 0 ? 0 : pos > m_nLength ? m_nLength : pos;
}

void MB::SetLength(int n) {
    m_nLength = n < 0 ? 0 : n > m_nCapacity ? m_nCapacity : n;
    if (m_nReadPos > m_nLength) m_nReadPos = m_nLength;
}

bool MB::PopData(int n, void* buffer, int bufferSize) {
    if (n < 0 || n > Unread()) return false;
    if (bufferSize < n) {
        LogError(u"MB::PopData: No enough space (%d < %d)", bufferSize, n);
        return false;
    }
    if (n) std::memcpy(buffer, m_pData + m_nReadPos, size_t(n));
    m_nReadPos += n;
    return true;
}

bool MB::PopData(int n, BYTE** buffer, int* bufferSize, bool mayGrow) {
    if (n < 0 || n > Unread()) return false;
    if (*bufferSize < n) {
        if (!mayGrow) {
            LogError(u"MB::PopData: No enough space (%d < %d)", *bufferSize, n);
            return false;
        }
        void* p = std::realloc(*bufferSize == 0 ? nullptr : *buffer, size_t(n));
        if (!p) return false;
        *buffer = static_cast<BYTE*>(p);
        *bufferSize = n;
    }
    if (n) std::memcpy(*buffer, m_pData + m_nReadPos, size_t(n));
    m_nReadPos += n;
    return true;
}

bool MB::PopByte(BYTE& b) {
    if (Unread() < 1) return false;
    b = m_pData[m_nReadPos++];
    return true;
}

bool MB::PopShort(SHORT& v) {
    if (Unread() < 2) return false;
    v = SHORT((m_pData[m_nReadPos] << 8) | m_pData[m_nReadPos + 1]);
    m_nReadPos += 2;
    return true;
}

bool MB::PopInt(DWORD& v) {
    if (Unread() < 4) return false;
    v = ReadBE32(m_pData + m_nReadPos);
    m_nReadPos += 4;
    return true;
}

bool MB::PopInt(LONG& v) {
    DWORD u;
    if (!PopInt(u)) return false;
    v = LONG(u);
    return true;
}

bool MB::PopVarInt(DWORD& v) {
    DWORD result = 0;
    int shift = 0;
    for (;;) {
        BYTE b;
        if (!PopByte(b)) return false;
        if (shift < 32) result |= DWORD(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
    }
    v = result;
    return true;
}

bool MB::PopBlob(const BYTE*& bytes, int& n) {
    LONG count;
    if (!PopInt(count)) return false;
    if (count < 0 || count > Unread()) return false;
    bytes = m_pData + m_nReadPos;
    n = count;
    m_nReadPos += count;
    return true;
}

bool MB::PopMB(MB& other) {
    other.Empty();
    const BYTE* p;
    int n;
    if (!PopBlob(p, n)) return false;
    return other.Append(p, n);
}

bool MB::PopString(std::u16string& text) {
    text.clear();
    const BYTE* p;
    int n;
    if (!PopBlob(p, n)) return false;
    // Byte-wise, so an odd start offset needs no aligned copy.
    for (int i = 0; i + 1 < n; i += 2) {
        WCHAR c = WCHAR(p[i] | (p[i + 1] << 8));
        if (!c) break;
        text.push_back(c);
    }
    return true;
}

bool MB::PopString(CString& text) {
    std::u16string s;
    bool ok = PopString(s);
    text = CString(std::move(s));
    return ok;
}

bool MB::PopStringBuf(WCHAR* buffer, int maxChars, bool strict) {
    if (maxChars <= 0) return false;
    int start = m_nReadPos;
    LONG count;
    if (!PopInt(count)) return false;
    if (count < 0 || count > Unread()) return false;
    if (strict && count > maxChars * 2) {
        m_nReadPos = start + 4;
        return false;
    }
    int chars = count / 2 < maxChars ? count / 2 : maxChars;
    const BYTE* p = m_pData + m_nReadPos;
    for (int i = 0; i < chars; ++i)
        buffer[i] = WCHAR(p[2 * i] | (p[2 * i + 1] << 8));
    // A string that lacks its terminator still ends inside the buffer.
    if (chars < maxChars) buffer[chars] = 0;
    buffer[maxChars - 1] = 0;
    m_nReadPos += count;
    return true;
}

bool MB::SkipString() {
    LONG count;
    if (!PopInt(count)) return false;
    if (count < 2 || (count & 1) || count > Unread()) return false;
    const BYTE* p = m_pData + m_nReadPos;
    int chars = count / 2;
    for (int i = 0; i < chars - 1; ++i)
        if (!(p[2 * i] | p[2 * i + 1])) return false;
    if (p[2 * (chars - 1)] | p[2 * (chars - 1) + 1]) return false;
    m_nReadPos += count;
    return true;
}

bool IsFrameComplete(const MB& mb) {
    if (mb.Length() < 4) return false;
    LONG l = LONG(ReadBE32(mb.Data()));
    return l > 0 && l <= mb.Length();
}
