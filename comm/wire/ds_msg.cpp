#include "comm/wire/ds_msg.h"

#include "comm/wire/compression.h"
#include "comm/wire/ds_scramble.h"
#include "comm/wire/pc_envelope.h"

#include "ce/ce.h"

#include <cstdint>
#include <cstring>

namespace {

DWORD ReadLE32(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

// The device's generator (0..32767).
DWORD DrawRandom() {
    return DWORD(ce::DeviceRand());
}

// Sums bytes eight at a time in four 16-bit lanes; 128 words add at most
// 128 * 2 * 255 to a lane, so the lanes are folded before they could carry.
std::uint64_t SumBytes(const BYTE* p, int n) {
    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFull;
    std::uint64_t total = 0;
    int i = 0;
    while (n - i >= 8) {
        int end = n - i >= 8 * 128 ? i + 8 * 128 : n - (n - i) % 8;
        std::uint64_t lanes = 0;
        for (; i < end; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            lanes += (w & kEven) + ((w >> 8) & kEven);
        }
        total +=
            (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    for (; i < n; ++i)
        total += p[i];
    return total;
}

// A buffer of this thread kept from frame to frame, so that a frame does not
// allocate (and fault in) fresh pages for its body. A nested use, or a buffer
// grown past kKeep, gets or leaves a buffer of its own.
class Scratch {
  public:
    explicit Scratch(int slot) : kept_(Kept(slot)) {
        if (kept_.busy) return;
        kept_.busy = true;
        mb_ = &kept_.mb;
        mb_->Empty();
        mb_->m_nMarkA = mb_->m_nMarkB = -1;
        mb_->SetGrowthStep(0);
    }
    ~Scratch() {
        if (mb_ != &kept_.mb) return;
        if (kept_.mb.Capacity() > kKeep) kept_.mb.Free();
        kept_.busy = false;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    MB& operator*() { return *mb_; }
    MB* operator->() { return mb_; }

  private:
    static constexpr int kKeep = 4 << 20;
    struct Slot {
        MB mb;
        bool busy = false;
    };
    static Slot& Kept(int slot) {
        thread_local Slot slots[2];
        return slots[slot];
    }
    Slot& kept_;
    MB own_;
    MB* mb_ = &own_;
};

} // namespace

WORD DSChecksum(const BYTE* frame, int length) {
    std::uint64_t sum = SumBytes(frame, length);
    if (length > 24) sum -= frame[24];
    if (length > 25) sum -= frame[25];
    return WORD(sum);
}

bool DSMsgHeader::Parse(MB& in, DSMsgHeader& h) {
    if (in.Unread() < kDSHeaderSize) return false;
    const BYTE* p = in.ReadPtr();
    if (p[4] != DS_MARKER) return false;
    h.dwLength = ReadBE32(p);
    h.bMarker = p[4];
    h.bType = p[5];
    h.dwSeq = ReadBE32(p + 6);
    h.bByte10 = p[10];
    h.dwFlags = ReadBE32(p + 11);
    h.bError = p[15];
    h.dwWord16 = ReadBE32(p + 16);
    h.dwBodyLength = ReadLE32(p + 20);
    h.dwChecksum = ReadBE32(p + 24);
    in.SetReadPos(in.ReadPos() + kDSHeaderSize);
    return true;
}

DSMsg::DSMsg(int type) {
    m_hdr.bMarker = DS_MARKER;
    m_hdr.bType = BYTE(type);
    m_hdr.bByte10 = 1;
}

bool DSMsg::Serialize(MB& out) {
    return SerializeWith(out, DrawRandom() * ds_scramble::kMultiplier);
}

bool DSMsg::SerializeWith(MB& out, DWORD product) {
    DWORD asked = m_hdr.dwFlags;
    DWORD flags = asked & 0x0F;
    Scratch plain(0);
    Write(*plain, (flags & DS_FLAG_REPLY) != 0);
    DWORD plainLength = DWORD(plain->Length());

    Scratch packed(1);
    MB* payload = &*plain;
    DWORD gzip = asked & DS_FLAG_GZIP;
    if (m_nCompressLevel != 0 && plain->Length() > kDSCompressThreshold &&
        CompressBuffer(*packed, plain->Data(), plain->Length(), m_nCompressLevel, gzip) &&
        packed->Length() > 0 && packed->Length() < plain->Length()) {
        flags |= DS_FLAG_COMPRESSED | gzip;
        payload = &*packed;
    }
    MB& body = *payload;

    DWORD seed = 0;
    if (m_nScramble == 1) {
        flags |= DS_FLAG_SCRAMBLED;
        seed = product ^ ds_scramble::kSeedXor;
        ds_scramble::Apply(body.Data(), body.Length(),
                           BYTE((product & 0xFF) ^ ds_scramble::kWriterKey));
    }

    m_hdr.dwFlags = flags;
    m_hdr.dwBodyLength = plainLength;
    out.Empty();
    out.m_nMarkA = out.m_nMarkB = -1;
    BYTE h[kDSHeaderSize] = {};
    h[4] = DS_MARKER;
    h[5] = m_hdr.bType;
    WriteBE32(h + 6, m_hdr.dwSeq);
    h[10] = m_hdr.bByte10;
    WriteBE32(h + 11, flags);
    h[15] = m_hdr.bError;
    WriteBE32(h + 16, m_hdr.dwWord16);
    for (int i = 0; i < 4; ++i)
        h[20 + i] = BYTE(plainLength >> (8 * i));
    out.Append(h, kDSHeaderSize);
    if (flags & DS_FLAG_SCRAMBLED) out.PushInt(seed);
    out.AppendMB(body);
    m_hdr.dwLength = DWORD(out.Length());
    WriteBE32(out.Data(), m_hdr.dwLength);
    WORD sum = DSChecksum(out.Data(), out.Length());
    out.Data()[24] = BYTE(sum >> 8);
    out.Data()[25] = BYTE(sum);
    m_hdr.dwChecksum = DWORD(sum) << 16;
    return true;
}

bool DSMsg::Deserialize(MB& in) {
    in.SetReadPos(0);
    if (!DSMsgHeader::Parse(in, m_hdr)) return false;
    // The length must lie inside the buffer and hold the header (and seed).
    DWORD total = m_hdr.dwLength;
    DWORD flags = m_hdr.dwFlags;
    DWORD least = kDSHeaderSize + ((flags & DS_FLAG_SCRAMBLED) ? 4 : 0);
    if (total < least || total > DWORD(in.Length()) || total > DWORD(kDSMaxFrame)) return false;
    WORD stored = WORD(m_hdr.dwChecksum >> 16);
    if ((flags & DS_FLAG_SCRAMBLED) && stored != 0 && DSChecksum(in.Data(), int(total)) != stored)
        return false;

    Scratch kept(0);
    MB& work = *kept;
    if (!work.Append(in.Data() + kDSHeaderSize, int(total) - kDSHeaderSize)) return false;
    in.SetReadPos(int(total));
    if (flags & DS_FLAG_SCRAMBLED) {
        DWORD seed;
        if (!work.PopInt(seed)) return false;
        BYTE key = BYTE((seed & 0xFF) ^ ds_scramble::kReaderKey);
        ds_scramble::Apply(work.Data() + work.ReadPos(), work.Unread(), key);
    }
    bool reply = (flags & DS_FLAG_REPLY) != 0;
    if (!(flags & DS_FLAG_COMPRESSED)) return Read(work, reply);

    DWORD plain = m_hdr.dwBodyLength;
    if (plain < DWORD(work.Unread()) || plain > DWORD(kDSMaxBody)) return false;
    Scratch body(1);
    if (!UncompressBuffer(*body, work.ReadPtr(), work.Unread(), int(plain), flags & DS_FLAG_GZIP))
        return false;
    return Read(*body, reply);
}

FrameFront CheckFrameFront(const MB& buffer) {
    if (buffer.Length() < 5) return FrameFront::Incomplete;
    const BYTE* p = buffer.Data();
    long long length = LONG(ReadBE32(p));
    bool pc = p[4] == PC_MARKER;
    long long least = pc ? kPCMinEnvelope : kDSHeaderSize;
    long long most = pc ? kPCMaxEnvelope : kDSMaxFrame;
    if (length < least || length > most) return FrameFront::Invalid;
    return length <= buffer.Length() ? FrameFront::Complete : FrameFront::Incomplete;
}
