// DSMsg: base of every DS message, with the 0xD5 frame around its body
// (compression, scramble, seed and checksum).
#pragma once

#include "comm/wire/message_buffer.h"

#define DS_MARKER 0xD5
#define DS_FLAG_REPLY 0x01
#define DS_FLAG_NO_REPLY 0x02
#define DS_FLAG_COMPRESSED 0x10
#define DS_FLAG_SCRAMBLED 0x20
#define DS_FLAG_GZIP 0x40

constexpr int kDSHeaderSize = 28;
constexpr int kDSMaxBody = 0xFFFFFF;
// Header, seed word and the largest body: the longest frame a peer may send.
constexpr int kDSMaxFrame = kDSHeaderSize + 4 + kDSMaxBody;
// Bodies up to this size are never compressed.
constexpr int kDSCompressThreshold = 100;

struct DSMsgHeader {
    DWORD dwLength = 0;
    BYTE bMarker = 0;
    BYTE bType = 0;
    DWORD dwSeq = 0;
    BYTE bByte10 = 0;
    DWORD dwFlags = 0;
    BYTE bError = 0;
    DWORD dwWord16 = 0;
    DWORD dwBodyLength = 0; // host order here, little-endian on the wire
    DWORD dwChecksum = 0;

    static bool Parse(MB& in, DSMsgHeader& header);
};

class DSMsg {
  public:
    explicit DSMsg(int type);
    virtual ~DSMsg() = default;
    virtual bool Write(MB& out, bool reply) = 0;
    virtual bool Read(MB& in, bool reply) = 0;
    // Only some classes have a name.
    virtual const WCHAR* GetName() const { return nullptr; }

    bool Serialize(MB& out);
    // As Serialize, with the scramble product P (random value x multiplier)
    // given instead of drawn; tests and peers reproduce frames with it.
    bool SerializeWith(MB& out, DWORD product);
    bool Deserialize(MB& in);

    int Type() const { return m_hdr.bType; }

    LONG m_nId = -1;
    DSMsgHeader m_hdr;
    int m_nCompressLevel = 1;
    int m_nScramble = 1;
};

// What the front of a receive buffer holds: a DS or PC frame whose length
// field is out of range can never complete, and the connection must drop it.
enum class FrameFront { Incomplete, Complete, Invalid };
FrameFront CheckFrameFront(const MB& buffer);

// 16-bit sum of a frame's bytes with the checksum field taken as zero.
WORD DSChecksum(const BYTE* frame, int length);
