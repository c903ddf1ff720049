// CCommMsgBase: one PC message and its 0xD6 envelope (varint header fields,
// optional zlib body, optional scramble).
#pragma once

#include "comm/wire/message_buffer.h"

#define PC_MARKER 0xD6
#define PC_FLAG_COMPRESSED 0x01
#define PC_FLAG_SCRAMBLED 0x02
#define PC_FLAG_FIELD_A 0x10
#define PC_FLAG_FIELD_B 0x20
#define PC_FLAG_GZIP 0x40

constexpr int kPCMinEnvelope = 6;
// Bodies of 79 bytes or fewer are never compressed.
constexpr int kPCCompressThreshold = 80;
// Limits a reader holds a peer to: the largest uncompressed body, and the
// largest envelope (length, marker, command, four varints and that body).
constexpr int kPCMaxBody = 0xFFFFFF;
constexpr int kPCMaxEnvelope = kPCMaxBody + 32;
// The scramble constant of the protocol (docs/protocol.md).
constexpr BYTE kPCScrambleConst = 0x6B;

class CCommMsgBase {
  public:
    CCommMsgBase() = default;
    explicit CCommMsgBase(MB* body) : m_pBody(body) {}
    virtual ~CCommMsgBase() = default;

    static bool DoCompress(CCommMsgBase& message, MB& out, int level, BYTE key);
    static bool DoUncompress(CCommMsgBase& message, MB& in, BYTE key);
    static bool ReadHeader(CCommMsgBase& message, MB& in);

    DWORD m_dwFlags = 0;
    LONG m_nCommand = -1;
    DWORD m_dwFieldA = 0;
    DWORD m_dwFieldB = 0;
    MB* m_pBody = nullptr;
};

// A message that owns its body.
class PCCommand : public CCommMsgBase {
  public:
    PCCommand() : CCommMsgBase(&m_body) {}
    MB m_body;
};
