// The two packet readers: resumable, fed whatever bytes have arrived, each
// taking exactly the bytes of one packet.
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/crc32.h"
#include "ssh/transport/sshconn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSsh2MaxPacket = 35000;
// SSH-1 limits a packet to 256 KiB; a larger length means a broken stream.
constexpr uint32_t kSsh1MaxPacket = 256 * 1024;

// Copies into the packet up to `want` bytes in all; true once they are there.
bool take(pkt_reader_state& r, const unsigned char** data, int* datalen, int offset) {
    int n = std::min(*datalen, r.want - r.got);
    if (n > 0) {
        std::memcpy(r.pkt->data + offset + r.got, *data, static_cast<size_t>(n));
        r.got += n;
        *data += n;
        *datalen -= n;
    }
    return r.got == r.want;
}

void reject(sshconn* c, const char* text) {
    pkt_reader_state& r = c->rd;
    pkt_free(r.pkt);
    r.pkt = nullptr;
    r.resume = 0;
    ssh_fatal(c, "%s", text);
}

} // namespace

sshpkt* pkt2_read(sshconn* c, const unsigned char** data, int* datalen) {
    pkt_reader_state& r = c->rd;
    switch (r.resume) {
    case 0:
        r.pkt = pkt_new();
        r.blocksize = c->sccipher ? std::max(c->sccipher->blksize, 8) : 8;
        pkt_ensure(r.pkt, r.blocksize);
        r.got = 0;
        r.want = r.blocksize;
        r.resume = 1;
        [[fallthrough]];
    case 1: {
        if (!take(r, data, datalen, 0)) return nullptr;
        sshpkt* p = r.pkt;
        if (c->sccipher) c->sccipher->decrypt(c->sc_cipher_ctx, p->data, r.blocksize);
        uint32_t len = get_u32_be(p->data);
        int pad = p->data[4];
        if ((len & 0x80000000u) || len > kSsh2MaxPacket || pad < 4 ||
            static_cast<int>(len) - pad < 1 || (len + 4) % static_cast<uint32_t>(r.blocksize)) {
            reject(c, "Incoming packet was garbled on decryption");
            return nullptr;
        }
        r.len = static_cast<int>(len);
        r.pad = pad;
        r.maclen = c->scmac ? c->scmac->len : 0;
        pkt_ensure(p, r.len + 4 + r.maclen);
        r.want = r.len + 4 + r.maclen - r.blocksize;
        r.got = 0;
        r.resume = 2;
    }
        [[fallthrough]];
    case 2: {
        if (!take(r, data, datalen, r.blocksize)) return nullptr;
        sshpkt* p = r.pkt;
        if (c->sccipher && r.len + 4 > r.blocksize)
            c->sccipher->decrypt(c->sc_cipher_ctx, p->data + r.blocksize, r.len + 4 - r.blocksize);
        if (c->scmac &&
            !c->scmac->verify(c->sc_mac_ctx, p->data, r.len + 4, c->incoming_sequence)) {
            reject(c, "Incorrect MAC received on packet");
            return nullptr;
        }
        p->sequence = c->incoming_sequence++;
        p->length = r.len + 4 - r.pad; // 5 + payload length
        if (c->sccomp) {
            unsigned char* out = nullptr;
            int outlen = 0;
            // A stream error leaves nothing that could be read as the packet.
            if (!c->sccomp->decompress(c->sc_comp_ctx, p->data + 5, p->length - 5, &out, &outlen) ||
                outlen < 1) {
                std::free(out);
                reject(c, "Zlib decompression encountered invalid data");
                return nullptr;
            }
            pkt_ensure(p, 5 + outlen);
            std::memcpy(p->data + 5, out, static_cast<size_t>(outlen));
            p->length = 5 + outlen;
            std::free(out);
        }
        p->readpos = 6;
        p->type = p->length > 5 ? p->data[5] : 0;
        p->wire_length = r.len + 4;
        r.pkt = nullptr;
        r.resume = 0;
        return p;
    }
    }
    return nullptr;
}

sshpkt* pkt1_read(sshconn* c, const unsigned char** data, int* datalen) {
    pkt_reader_state& r = c->rd;
    switch (r.resume) {
    case 0:
        r.pkt = pkt_new();
        pkt_ensure(r.pkt, 4);
        r.got = 0;
        r.want = 4;
        r.resume = 1;
        [[fallthrough]];
    case 1: {
        if (!take(r, data, datalen, 0)) return nullptr;
        uint32_t len = get_u32_be(r.pkt->data);
        if (len > kSsh1MaxPacket) {
            reject(c, "Extremely large packet length from server suggests data stream corruption");
            return nullptr;
        }
        r.len = static_cast<int>(len);
        r.pad = 8 - r.len % 8;
        pkt_ensure(r.pkt, r.len + r.pad);
        r.got = 0;
        r.want = r.len + r.pad;
        r.resume = 2;
    }
        [[fallthrough]];
    case 2: {
        if (!take(r, data, datalen, 0)) return nullptr;
        sshpkt* p = r.pkt;
        int padded = r.len + r.pad;
        if (c->cipher1) {
            if (crcda_detect(c->crcda, p->data, static_cast<uint32_t>(padded))) {
                reject(c, "Network attack (CRC compensation) detected!");
                return nullptr;
            }
            c->cipher1->decrypt(c->cipher1_ctx, p->data, padded);
        }
        uint32_t crc = crc32_compute(p->data, static_cast<size_t>(padded - 4));
        if (crc != get_u32_be(p->data + padded - 4)) {
            reject(c, "Incorrect CRC received on packet");
            return nullptr;
        }
        if (r.len < 5) { // no room for the type
            reject(c, "Incoming packet was garbled on decryption");
            return nullptr;
        }
        p->wire_length = 4 + padded;
        p->length = r.pad + r.len - 4; // end of the body
        if (c->sccomp) {
            unsigned char* out = nullptr;
            int outlen = 0;
            if (!c->sccomp->decompress(c->sc_comp_ctx, p->data + r.pad, r.len - 4, &out, &outlen) ||
                outlen < 1) {
                std::free(out);
                reject(c, "Zlib decompression encountered invalid data");
                return nullptr;
            }
            pkt_ensure(p, r.pad + outlen);
            std::memcpy(p->data + r.pad, out, static_cast<size_t>(outlen));
            p->length = r.pad + outlen;
            std::free(out);
        }
        p->type = p->data[r.pad];
        p->readpos = r.pad + 1;
        p->body = p->data + r.pad + 1;
        r.pkt = nullptr;
        r.resume = 0;
        return p;
    }
    }
    return nullptr;
}
