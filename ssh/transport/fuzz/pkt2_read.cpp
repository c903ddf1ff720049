// The SSH-2 packet reader on server bytes, plain and with aes128-ctr and
// hmac-sha1 installed from a fixed key, fed in arbitrary splits.
#include "ssh/testing/fuzz_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    if (size < 1) return 0;
    sshconn* c = fuzz_conn::New(2);
    if (data[0] & 1) {
        c->sccipher = &ssh_aes128_ctr;
        c->sc_cipher_ctx = ssh_aes128_ctr.make_context();
        ssh_aes128_ctr.set_key(c->sc_cipher_ctx, fuzz_conn::kKey);
        ssh_aes128_ctr.set_iv(c->sc_cipher_ctx, fuzz_conn::kKey + 16);
        c->scmac = &ssh_hmac_sha1;
        c->sc_mac_ctx = ssh_hmac_sha1.make_context();
        ssh_hmac_sha1.set_key(c->sc_mac_ctx, fuzz_conn::kKey);
    }
    fuzz_conn::FeedSplit(c, data + 1, size - 1, pkt2_read);
    fuzz_conn::Free(c);
    return 0;
}
