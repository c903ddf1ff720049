// MB: the growable byte buffer behind every wire and file format. Written at
// its end, read through a cursor; integers big-endian, strings UTF-16LE with a
// byte count. Failures are boolean results; nothing throws.
#pragma once

#include "ce/ce.h"

#include <string>
#include <string_view>

class MB {
  public:
    MB() = default;
    virtual ~MB();
    MB(const MB&) = delete;
    MB& operator=(const MB&) = delete;
    MB(MB&& other) noexcept { other.MoveTo(*this), m_nGrowth = other.m_nGrowth; }
    MB& operator=(MB&& other) noexcept {
        other.MoveTo(*this);
        m_nGrowth = other.m_nGrowth;
        return *this;
    }

    // Growth and whole-buffer operations.
    bool MakeRoom(int n);
    bool Append(const void* bytes, int n);
    bool Append(BYTE b) { return Append(&b, 1); }
    bool AppendMB(const MB& other) { return Append(other.m_pData, other.m_nLength); }
    void CopyFrom(const MB& other);
    void MoveTo(MB& other);
    bool TransferTo(MB& other, int n);
    void Free();
    bool RemoveFrontMessage();

    // Writers.
    bool PushInt(DWORD v);
    bool PushVarInt(DWORD v);
    bool PushString(const WCHAR* text, int chars = -1);
    bool PushString(std::u16string_view text);
    bool PushString(const std::u16string& text) { return PushString(std::u16string_view(text)); }
    bool PushString(const CString& text) { return PushString(std::u16string_view(text.str())); }
    bool PushBlob(const void* bytes, int n) { return PushInt(n) && Append(bytes, n); }

    // Readers.
    bool PopData(int n, void* buffer, int bufferSize);
    // With mayGrow, a buffer smaller than n is reallocated (malloc family) to
    // n bytes and its new size returned; size 0 means there is no buffer yet.
    bool PopData(int n, BYTE** buffer, int* bufferSize, bool mayGrow);
    bool PopByte(BYTE& b);
    bool PopShort(SHORT& v);
    bool PopInt(LONG& v);
    bool PopInt(DWORD& v);
    bool PopDword(DWORD& v) { return PopInt(v); }
    bool PopVarInt(DWORD& v);
    bool PopBlob(const BYTE*& bytes, int& n);
    bool PopMB(MB& other);
    bool PopString(std::u16string& text);
    bool PopString(CString& text);
    bool PopStringBuf(WCHAR* buffer, int maxChars, bool strict);
    bool SkipString();

    // Direct access for encoders and decoders.
    BYTE* Data() { return m_pData; }
    const BYTE* Data() const { return m_pData; }
    int Length() const { return m_nLength; }
    int Capacity() const { return m_nCapacity; }
    int ReadPos() const { return m_nReadPos; }
    int Unread() const { return m_pData ? m_nLength - m_nReadPos : 0; }
    const BYTE* ReadPtr() const { return m_pData ? m_pData + m_nReadPos : nullptr; }
    // Both clamp to the valid range.
    void SetReadPos(int pos);
    void SetLength(int n);
    void Empty() { m_nLength = m_nReadPos = 0; }
    // Drops the bytes before the read position, moving the unread ones to
    // the front. Unless always, only once the read part is at least as long
    // as the unread one: a buffer read at its front and written at its end
    // then moves each byte at most once on average.
    void DropRead(bool always);
    int GrowthStep() const { return m_nGrowth; }
    void SetGrowthStep(int n) { m_nGrowth = n < 0 ? 0 : n; }

    int m_nMarkA = -1;
    int m_nMarkB = -1;

  private:
    BYTE* m_pData = nullptr;
    int m_nCapacity = 0;
    int m_nLength = 0;
    int m_nReadPos = 0;
    int m_nGrowth = 0;
};

// One whole length-prefixed frame is present at the front.
bool IsFrameComplete(const MB& mb);

// Big-endian helpers for fixed offsets.
inline DWORD ReadBE32(const BYTE* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}
inline void WriteBE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}
