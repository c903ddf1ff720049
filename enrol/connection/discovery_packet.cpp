#include "enrol/connection/discovery_packet.h"

#include <cstring>

namespace {

constexpr int kKindOffset = 2;
constexpr int kHostOffset = 4;
constexpr int kPortOffset = 44;
constexpr int kSiteOffset = 48;

DWORD ReadLE(const BYTE* p, int bytes) {
    DWORD v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool SitesMatch(const BYTE* packet, const WCHAR* ownSite) {
    WCHAR site[kDiscoverySiteChars + 1] = {};
    for (int i = 0; i < kDiscoverySiteChars; ++i)
        site[i] = WCHAR(ReadLE(packet + kSiteOffset + 2 * i, 2));
    if (!ownSite || !ownSite[0] || !site[0]) return true;
    WCHAR own[kDiscoverySiteChars + 1] = {};
    wcsncpy(own, ownSite, kDiscoverySiteChars);
    return _wcsicmp(own, site) == 0;
}

} // namespace

void BuildDiscoveryRequest(const WCHAR* site, BYTE (&packet)[kDiscoveryPacketSize]) {
    std::memset(packet, 0, sizeof packet);
    packet[0] = 1;
    for (int i = 0; site && i < kDiscoverySiteChars && site[i]; ++i) {
        packet[kSiteOffset + 2 * i] = BYTE(site[i] & 0xFF);
        packet[kSiteOffset + 2 * i + 1] = BYTE(site[i] >> 8);
    }
}

bool FindDiscoveryAnswer(const BYTE* datagram, size_t length, const WCHAR* ownSite,
                         const WCHAR* senderAddress, int senderPort, DiscoveryAnswer& answer) {
    if (!datagram || !senderAddress || wcslen(senderAddress) < 7 || senderPort == 0) return false;
    for (size_t at = 0; at + kDiscoveryPacketSize <= length; at += kDiscoveryPacketSize) {
        const BYTE* packet = datagram + at;
        if (SHORT(ReadLE(packet + kKindOffset, 2)) != 1) continue;
        if (!SitesMatch(packet, ownSite)) continue;
        std::memcpy(answer.host, packet + kHostOffset, kDiscoveryHostBytes);
        answer.host[kDiscoveryHostBytes] = 0;
        answer.port = ReadLE(packet + kPortOffset, 4);
        return true;
    }
    return false;
}
