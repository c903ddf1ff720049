// A datagram that answers the discovery broadcast, with any sender.
#include "enrol/connection/discovery_packet.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes choose the sender and the own site; the rest is the
    // datagram.
    if (size < 2) return 0;
    size_t addressChars = data[0] % 20;
    size_t siteChars = data[1] % 48;
    size_t at = 2;
    std::u16string address, site;
    for (size_t i = 0; i < addressChars && at < size; ++i)
        address += char16_t(data[at++]);
    for (size_t i = 0; i < siteChars && at < size; ++i)
        site += char16_t(data[at++]);
    int port = at < size ? data[at++] : 0;
    DiscoveryAnswer answer;
    if (FindDiscoveryAnswer(data + at, size - at, site.c_str(), address.c_str(), port, answer)) {
        volatile size_t n = std::strlen(answer.host);
        (void)n;
    }
    BYTE request[kDiscoveryPacketSize];
    BuildDiscoveryRequest(site.c_str(), request);
    return 0;
}
