#include "script/dm_client/dm_payload.h"

#include <cstring>

namespace {

constexpr int kNameOffset = 40;
constexpr int kNameChars = 260;

DWORD LE32(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

void PutLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

std::u16string Utf16Le(const BYTE* p, int bytes) {
    std::u16string s;
    for (int i = 0; i + 1 < bytes; i += 2) {
        char16_t c = char16_t(p[i] | (p[i + 1] << 8));
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

} // namespace

bool DMArgs::Take(int n, const BYTE** bytes) {
    if (m_bShort || n < 0 || m_mb.Unread() < n) {
        m_bShort = true;
        m_mb.SetReadPos(m_mb.Length());
        return false;
    }
    *bytes = m_mb.ReadPtr();
    m_mb.SetReadPos(m_mb.ReadPos() + n);
    return true;
}

DWORD DMArgs::U32() {
    const BYTE* p = nullptr;
    return Take(4, &p) ? ReadBE32(p) : 0;
}

BYTE DMArgs::Byte() {
    const BYTE* p = nullptr;
    return Take(1, &p) ? *p : 0;
}

std::u16string DMArgs::String() {
    const BYTE* p = nullptr;
    if (!Take(4, &p)) return {};
    DWORD n = ReadBE32(p);
    if (n > DWORD(m_mb.Unread()) || !Take(int(n), &p)) {
        m_bShort = true;
        m_mb.SetReadPos(m_mb.Length());
        return {};
    }
    return Utf16Le(p, int(n));
}

std::string DMArgs::Blob() {
    const BYTE* p = nullptr;
    if (!Take(4, &p)) return {};
    DWORD n = ReadBE32(p);
    if (n > DWORD(m_mb.Unread()) || !Take(int(n), &p)) {
        m_bShort = true;
        m_mb.SetReadPos(m_mb.Length());
        return {};
    }
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string DMArgs::Raw() {
    int n = m_mb.Unread();
    const BYTE* p = nullptr;
    if (n <= 0 || !Take(n, &p)) return {};
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

bool PushDMString(MB& mb, std::u16string_view text) {
    return mb.PushString(text);
}

void EncodeFindRecord(const DMFindRecord& r, BYTE out[kDMFindRecordSize]) {
    std::memset(out, 0, kDMFindRecordSize);
    const DWORD words[10] = {r.attributes, r.creationLow, r.creationHigh, r.accessLow, r.accessHigh,
                             r.writeLow,   r.writeHigh,   r.sizeHigh,     r.sizeLow,   r.objectId};
    for (int i = 0; i < 10; i++)
        PutLE32(out + 4 * i, words[i]);
    SetFindRecordName(out, r.name);
}

DMFindRecord DecodeFindRecord(const BYTE in[kDMFindRecordSize]) {
    DMFindRecord r;
    DWORD* words[10] = {&r.attributes, &r.creationLow, &r.creationHigh, &r.accessLow, &r.accessHigh,
                        &r.writeLow,   &r.writeHigh,   &r.sizeHigh,     &r.sizeLow,   &r.objectId};
    for (int i = 0; i < 10; i++)
        *words[i] = LE32(in + 4 * i);
    r.name = FindRecordName(in);
    return r;
}

std::u16string FindRecordName(const BYTE record[kDMFindRecordSize]) {
    return Utf16Le(record + kNameOffset, kNameChars * 2);
}

void SetFindRecordName(BYTE record[kDMFindRecordSize], std::u16string_view name) {
    BYTE* p = record + kNameOffset;
    std::memset(p, 0, kNameChars * 2);
    size_t n = name.size() < size_t(kNameChars - 1) ? name.size() : size_t(kNameChars - 1);
    for (size_t i = 0; i < n; i++) {
        p[2 * i] = BYTE(name[i]);
        p[2 * i + 1] = BYTE(name[i] >> 8);
    }
}
