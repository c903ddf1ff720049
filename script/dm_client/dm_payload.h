// Reading and writing DM payload elements. A reader never fails: an element
// that is missing, or whose count runs past the end of the payload, reads as
// 0 or empty, and everything after it as well.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/dm_client/dm_codes.h"

#include <string>

class DMArgs {
  public:
    explicit DMArgs(MB& payload) : m_mb(payload) {}

    DWORD U32();
    BYTE Byte();
    // The characters before the first NUL.
    std::u16string String();
    // The blob's bytes (empty when cut).
    std::string Blob();
    // The bytes up to the end.
    std::string Raw();
    // True when the payload ended before a requested element.
    bool Short() const { return m_bShort; }

  private:
    bool Take(int n, const BYTE** bytes);
    MB& m_mb;
    bool m_bShort = false;
};

// Writers of the same encodings (true when appended).
inline bool PushU32(MB& mb, DWORD v) {
    return mb.PushInt(v);
}
inline bool PushByte(MB& mb, BYTE b) {
    return mb.Append(b);
}
bool PushDMString(MB& mb, std::u16string_view text);

// One directory-entry record, in the device's little-endian layout.
struct DMFindRecord {
    DWORD attributes = 0;
    DWORD creationLow = 0, creationHigh = 0;
    DWORD accessLow = 0, accessHigh = 0;
    DWORD writeLow = 0, writeHigh = 0;
    DWORD sizeHigh = 0, sizeLow = 0;
    DWORD objectId = 0;
    std::u16string name; // at most 259 characters are kept
};

void EncodeFindRecord(const DMFindRecord& record, BYTE out[kDMFindRecordSize]);
DMFindRecord DecodeFindRecord(const BYTE in[kDMFindRecordSize]);
// The name field of an encoded record: read, and replaced (cut to 259
// characters, NUL-terminated, zero-filled).
std::u16string FindRecordName(const BYTE record[kDMFindRecordSize]);
void SetFindRecordName(BYTE record[kDMFindRecordSize], std::u16string_view name);
