// The reader of the group-exchange group: whatever it accepts lies within
// the requested size and has a usable generator.
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/transport/kex_dh.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sshpkt* p = fuzz_kex_packet(data, size);
    bignum prime, gen;
    if (!kex_read_group(p, kGexMinBits, kGexMaxBits, &prime, &gen)) {
        int bits = bn_bitcount(prime);
        if (bits < kGexMinBits || bits > kGexMaxBits || bn_bitcount(gen) < 2) std::abort();
        bn_free(prime);
        bn_free(gen);
    }
    pkt_free(p);
    return 0;
}
