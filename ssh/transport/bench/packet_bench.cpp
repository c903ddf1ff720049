// Sealing and reading 16 KiB SSH-2 packets with aes256-ctr and hmac-sha1,
// beside the same cipher and MAC run alone on the same bytes: the packet
// layer's own overhead is the ratio of the two.
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/hmac.h"
#include "ssh/transport/sshconn.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kPayload = 16384;
const unsigned char kKey[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

sshconn* NewConn() {
    auto* c = static_cast<sshconn*>(std::calloc(1, sizeof(sshconn)));
    c->version = 2;
    c->state = SSH_STATE_INTERMED;
    return c;
}

void Install(sshconn* c) {
    c->cscipher = c->sccipher = &ssh_aes256_ctr;
    c->cs_cipher_ctx = ssh_aes256_ctr.make_context();
    c->sc_cipher_ctx = ssh_aes256_ctr.make_context();
    for (void* ctx : {c->cs_cipher_ctx, c->sc_cipher_ctx}) {
        ssh_aes256_ctr.set_key(ctx, kKey);
        ssh_aes256_ctr.set_iv(ctx, kKey + 8);
    }
    c->csmac = c->scmac = &ssh_hmac_sha1;
    c->cs_mac_ctx = ssh_hmac_sha1.make_context();
    c->sc_mac_ctx = ssh_hmac_sha1.make_context();
    ssh_hmac_sha1.set_key(c->cs_mac_ctx, kKey);
    ssh_hmac_sha1.set_key(c->sc_mac_ctx, kKey);
}

void PacketLayer(benchmark::State& state) {
    sshconn* c = NewConn();
    Install(c);
    std::vector<unsigned char> payload(kPayload, 0x5A);
    for (auto _ : state) {
        sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_DATA);
        pkt_add_data(p, payload.data(), kPayload);
        int len;
        pkt2_seal(c, p, &len);
        const unsigned char* in = p->data;
        int left = len;
        sshpkt* got = pkt2_read(c, &in, &left);
        benchmark::DoNotOptimize(got);
        pkt_free(got);
        pkt_free(p);
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(PacketLayer);

// The same work without the packet layer: encrypt and MAC, then check and
// decrypt, over the bytes of one sealed packet.
void CipherAndMacAlone(benchmark::State& state) {
    const int len = 16400; // a sealed 16 KiB payload's length before the MAC
    std::vector<unsigned char> buf(len + 20, 0x5A);
    void* enc = ssh_aes256_ctr.make_context();
    void* dec = ssh_aes256_ctr.make_context();
    ssh_aes256_ctr.set_key(enc, kKey);
    ssh_aes256_ctr.set_key(dec, kKey);
    void* mac = ssh_hmac_sha1.make_context();
    ssh_hmac_sha1.set_key(mac, kKey);
    uint32_t seq = 0;
    for (auto _ : state) {
        ssh_hmac_sha1.generate(mac, buf.data(), len, seq);
        ssh_aes256_ctr.encrypt(enc, buf.data(), len);
        ssh_aes256_ctr.decrypt(dec, buf.data(), len);
        benchmark::DoNotOptimize(ssh_hmac_sha1.verify(mac, buf.data(), len, seq++));
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(CipherAndMacAlone);

} // namespace

BENCHMARK_MAIN();
