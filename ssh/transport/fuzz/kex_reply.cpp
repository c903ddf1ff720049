// The reader of the Diffie-Hellman reply against group 14's prime: an
// accepted f lies strictly between 1 and p - 1.
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/transport/kex_algorithms.h"
#include "ssh/transport/kex_dh.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bignum prime = [] {
        const char* hex = ssh_dh_group14_sha1.p_hex;
        size_t n = std::strlen(hex) / 2;
        unsigned char bytes[512];
        for (size_t i = 0; i < n; ++i) {
            auto nib = [](char ch) { return ch <= '9' ? ch - '0' : ch - 'A' + 10; };
            bytes[i] = static_cast<unsigned char>(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
        }
        return bn_from_bytes(bytes, static_cast<int>(n));
    }();
    sshpkt* p = fuzz_kex_packet(data, size);
    kex_reply reply{};
    if (!kex_read_reply(p, prime, &reply)) {
        if (bn_bitcount(reply.f) < 2 || bn_cmp(reply.f, prime) >= 0) std::abort();
        bn_free(reply.f);
    }
    pkt_free(p);
    return 0;
}
