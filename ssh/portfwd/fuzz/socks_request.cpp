// What a local SOCKS client sends a dynamic forward: the first input byte
// sets the size of the pieces the rest arrives in.
#include "ssh/portfwd/socks.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int piece = data[0] % 16 + 1;
    data++;
    size--;
    socks_reader r;
    socks_start(&r);
    size_t at = 0;
    while (at < size) {
        int len = static_cast<int>(size - at < static_cast<size_t>(piece) ? size - at : piece);
        int used;
        int result = socks_feed(&r, data + at, len, &used);
        if (used < 0 || used > len || r.replylen > static_cast<int>(sizeof r.reply))
            __builtin_trap();
        at += static_cast<size_t>(used);
        if (result == SOCKS_CLOSE) return 0;
        if (result == SOCKS_CONNECT) {
            if (std::strlen(r.host) > 255 || r.port < 0 || r.port > 65535) __builtin_trap();
            unsigned char out[10];
            socks_success_reply(&r, out);
            socks_failure_reply(&r, out);
            return 0;
        }
    }
    return 0;
}
