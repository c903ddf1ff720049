// The discovery packet of the UDP search for servers: 128 bytes, integers
// little-endian, one layout for request and answer.
#pragma once

#include "ce/ce.h"

#include <cstddef>

constexpr int kDiscoveryPacketSize = 128;
constexpr int kDiscoveryHostBytes = 40;
constexpr int kDiscoverySiteChars = 40;

struct DiscoveryAnswer {
    char host[kDiscoveryHostBytes + 1] = {}; // the host field, terminated here
    DWORD port = 0;                          // the port field
};

// A request: marker 1, kind 0, the site name (up to 40 characters).
void BuildDiscoveryRequest(const WCHAR* site, BYTE (&packet)[kDiscoveryPacketSize]);

// The first acceptable answer among the whole 128-byte packets of one
// datagram (a trailing part is ignored): kind 1; when both the own site and
// the packet's are non-empty, equal without case; a sender address of at
// least 7 characters and a sender port that is not 0.
bool FindDiscoveryAnswer(const BYTE* datagram, size_t length, const WCHAR* ownSite,
                         const WCHAR* senderAddress, int senderPort, DiscoveryAnswer& answer);
