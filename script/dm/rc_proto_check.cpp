// The protocol check: two passes of 8-byte blocks in which the peer must
// return the device's check byte at the position its own selector names.
#include "script/dm/rc_proto_check.h"

#include "platform/log.h"
#include "script/dm/pp_handshake.h"

#include <cstdlib>

namespace {

BYTE GeneratorByte() {
    return BYTE(rand() & 0xFF);
}

struct Block {
    BYTE bytes[kRCCheckBlock];
    int first;
    int second;
};

// Generator bytes times the multiplier; the two positions its selectors
// choose, made different by raising the second selector.
Block FreshBlock() {
    Block b;
    for (BYTE& byte : b.bytes)
        byte = BYTE(GeneratorByte() * kRCCheckMultiplier);
    b.first = RCCheckPosition(b.bytes[kRCCheckSelectorA]);
    b.second = RCCheckPosition(b.bytes[kRCCheckSelectorB]);
    if (b.first == b.second) {
        b.bytes[kRCCheckSelectorB] = BYTE(b.bytes[kRCCheckSelectorB] + 2);
        b.second = RCCheckPosition(b.bytes[kRCCheckSelectorB]);
    }
    return b;
}

// The byte a payload's selector names; nothing when the payload is short.
bool Selected(const MB& payload, int selector, BYTE* out) {
    if (payload.Length() < kRCCheckBlock) return false;
    const BYTE* p = payload.Data();
    *out = p[RCCheckPosition(p[selector])];
    return true;
}

int SendBlock(PP* session, CCommMsgBase& message, const Block& block) {
    message.m_pBody->Free();
    message.m_pBody->Append(block.bytes, kRCCheckBlock);
    return PP::SendReply(session, message, -1);
}

} // namespace

int ProtoCheck(PP* session, CCommMsgBase& request) {
    if (session->m_dwStatus < kPPStageCheck) {
        LogError(u"ProtoCheck: Invalid stage %d", session->m_dwStatus);
        return 1;
    }
    BYTE check = GeneratorByte();
    BYTE asked = 0;
    // A request too short to hold a block fails the check.
    bool failed =
        !Selected(*request.m_pBody, kRCCheckSelectorA, &asked) || (asked & kRCCheckFailed);
    Block first = FreshBlock();
    first.bytes[first.first] = asked;
    first.bytes[first.second] = check;
    if (int r = SendBlock(session, request, first); r != 0) return r;

    PCCommand answer;
    if (int r = session->WaitMessage(answer); r != 0) return r;
    // The peer gave up: the handshake ends.
    if (answer.m_nCommand == 0) return 1;
    BYTE returned = 0;
    if (!Selected(*answer.m_pBody, kRCCheckSelectorB, &returned) || returned != check)
        failed = true;
    BYTE next = GeneratorByte();
    next = failed ? BYTE(next | kRCCheckFailed) : BYTE(next & ~kRCCheckFailed);
    Block second = FreshBlock();
    second.bytes[second.second] = next;
    session->m_dwStatus = failed ? kPPStageCheckFailed : kPPStageReady;
    if (int r = SendBlock(session, answer, second); r != 0) return r;
    return failed ? 9 : 0;
}
