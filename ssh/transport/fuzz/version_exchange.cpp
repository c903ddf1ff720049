// The version exchange and what follows it: server bytes from the first
// byte on, through the protocol choice, into the packet reader and the
// transport-level handlers, fed in arbitrary splits.
#include "ssh/testing/fuzz_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    if (size < 1) return 0;
    sshconn* c = fuzz_conn::New(0);
    c->cfg.sshprot = data[0] % 4;
    unsigned step = data[0] / 4 % 32 + 1;
    const unsigned char* p = data + 1;
    size_t left = size - 1;
    while (left > 0 && c->state != SSH_STATE_CLOSED) {
        size_t n = left < step ? left : step;
        ssh_feed_input(c, p, static_cast<int>(n));
        p += n;
        left -= n;
        step = step * 5 % 29 + 1;
    }
    fuzz_conn::Free(c);
    return 0;
}
