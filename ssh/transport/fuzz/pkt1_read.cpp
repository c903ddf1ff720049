// The SSH-1 packet reader on server bytes, plain and with 3DES and the
// attack detector installed from a fixed key, fed in arbitrary splits.
#include "ssh/testing/fuzz_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    if (size < 1) return 0;
    sshconn* c = fuzz_conn::New(1);
    if (data[0] & 1) {
        c->cipher1 = &ssh1_3des;
        c->cipher1_ctx = ssh1_3des.make_context();
        ssh1_3des.sesskey(c->cipher1_ctx, fuzz_conn::kKey);
        c->crcda = crcda_make_context();
    }
    fuzz_conn::FeedSplit(c, data + 1, size - 1, pkt1_read);
    fuzz_conn::Free(c);
    return 0;
}
