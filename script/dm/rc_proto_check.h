// The constants of the protocol check, shared by the device and peers.
#pragma once

#include "ce/ce.h"

// Block bytes are generator bytes times this multiplier, 8 bits kept.
constexpr BYTE kRCCheckMultiplier = 0x6D;
// The positions of the two selector bytes of a block; a selector value that
// names one of them moves up by one (8 stands for 0).
constexpr int kRCCheckSelectorA = 2;
constexpr int kRCCheckSelectorB = 7;
// Set in a check byte when the check failed.
constexpr BYTE kRCCheckFailed = 0x80;
constexpr int kRCCheckBlock = 8;

// The position a selector byte chooses.
inline int RCCheckPosition(BYTE selector) {
    int p = selector % 8;
    if (p == kRCCheckSelectorA || p == kRCCheckSelectorB) ++p;
    return p == 8 ? 0 : p;
}
