// A server packet for the key-exchange fuzz targets: the input is the
// payload from the type byte on, read from after the type byte.
#pragma once

#include "ssh/transport/packet.h"

#include <cstdint>
#include <cstring>

inline sshpkt* fuzz_kex_packet(const uint8_t* data, size_t size) {
    sshpkt* p = pkt_new();
    pkt_ensure(p, static_cast<int>(size) + 6);
    p->data[5] = 0;
    if (size) std::memcpy(p->data + 5, data, size);
    p->length = 5 + static_cast<int>(size ? size : 1);
    p->type = p->data[5];
    p->readpos = 6;
    return p;
}
