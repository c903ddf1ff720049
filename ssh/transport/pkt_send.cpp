// Sealing and writing packets: padding, MAC and encryption, the deferred
// buffer with its IGNORE before CBC-sealed packets, the key-exchange queue
// and the padded send that hides a payload's length.
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/crc32.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/frontend/frontend.h"
#include "ssh/transport/sshconn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBacklogLimit = 0x8000;

int out_blocksize(sshconn* c) {
    return c->cscipher ? std::max(c->cscipher->blksize, 8) : 8;
}

bool cbc_out(sshconn* c) {
    return c->cscipher && (c->cscipher->flags & SSH_CIPHER_IS_CBC);
}

// What a batch may hold before it is written without waiting for its end.
constexpr int kBatchLimit = 0x10000;

void socket_write(sshconn* c, const unsigned char* data, int len) {
    int backlog = (*c->socket)->write(c->socket, reinterpret_cast<const char*>(data), len);
    if (backlog > kBacklogLimit) ssh_throttle_channels(c, 1, backlog);
}

void socket_send(sshconn* c, const unsigned char* data, int len) {
    if (!c->socket || len <= 0) return;
    if (c->batch_depth == 0) {
        socket_write(c, data, len);
        return;
    }
    if (c->batched_len + len > c->batched_size) {
        int size = std::max({c->batched_size * 2, c->batched_len + len, 4096});
        c->batched =
            static_cast<unsigned char*>(checked_realloc(c->batched, static_cast<size_t>(size), 1));
        c->batched_size = size;
    }
    std::memcpy(c->batched + c->batched_len, data, static_cast<size_t>(len));
    c->batched_len += len;
    if (c->batched_len >= kBatchLimit) pkt2_flush_batch(c);
}

void count_sent(sshconn* c, uint32_t bytes) {
    c->outgoing_data += bytes;
    if (!c->kex_in_progress && c->max_data_size && c->outgoing_data > c->max_data_size)
        ssh_request_rekey(c, "too much data sent");
}

void defer_bytes(sshconn* c, const unsigned char* data, int len) {
    if (c->deferred_len + len > c->deferred_size) {
        int size = c->deferred_len + len + 128;
        auto* grown = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(size), 1));
        if (c->deferred) {
            std::memcpy(grown, c->deferred, static_cast<size_t>(c->deferred_len));
            smemclr(c->deferred, static_cast<size_t>(c->deferred_size));
            std::free(c->deferred);
        }
        c->deferred = grown;
        c->deferred_size = size;
    }
    std::memcpy(c->deferred + c->deferred_len, data, static_cast<size_t>(len));
    c->deferred_len += len;
}

void queue_packet(sshconn* c, sshpkt* p) {
    if (c->queue_len >= c->queue_size) {
        c->queue_size += 32;
        c->queue = static_cast<sshpkt**>(
            checked_realloc(c->queue, static_cast<size_t>(c->queue_size), sizeof(sshpkt*)));
    }
    c->queue[c->queue_len++] = p;
}

void release_held(void* ctx) {
    pkt2_release_held(static_cast<sshconn*>(ctx));
}

sshpkt* empty_ignore() {
    sshpkt* ig = pkt2_begin(SSH2_MSG_IGNORE);
    pkt_add_str_start(ig);
    return ig;
}

} // namespace

void pkt2_seal(sshconn* c, sshpkt* p, int* wirelen) {
    if (c->cscomp) {
        unsigned char* out = nullptr;
        int outlen = 0;
        if (c->cscomp->compress(c->cs_comp_ctx, p->data + 5, p->length - 5, &out, &outlen)) {
            pkt_ensure(p, 5 + outlen);
            std::memcpy(p->data + 5, out, static_cast<size_t>(outlen));
            p->length = 5 + outlen;
            std::free(out);
        }
    }
    int bs = out_blocksize(c);
    int L = p->length;
    int padding = 4;
    if (p->min_padded_length && L + 4 < p->min_padded_length) padding = p->min_padded_length - L;
    padding += (bs - (L + padding) % bs) % bs;
    int maclen = c->csmac ? c->csmac->len : 0;
    pkt_ensure(p, L + padding + maclen);
    p->data[4] = static_cast<unsigned char>(padding);
    for (int i = 0; i < padding; ++i)
        p->data[L + i] = static_cast<unsigned char>(pool_random_byte());
    put_u32_be(p->data, static_cast<uint32_t>(L + padding - 4));
    if (c->csmac) c->csmac->generate(c->cs_mac_ctx, p->data, L + padding, c->outgoing_sequence);
    ++c->outgoing_sequence;
    if (c->cscipher) c->cscipher->encrypt(c->cs_cipher_ctx, p->data, L + padding);
    p->wire_length = L + padding;
    std::free(p->blanks); // the log marks go with the plain text
    p->blanks = nullptr;
    p->nblanks = 0;
    *wirelen = L + padding + maclen;
}

void pkt2_write(sshconn* c, sshpkt* p) {
    if (c->state == SSH_STATE_CLOSED) {
        pkt_free(p);
        return;
    }
    if (cbc_out(c)) {
        pkt2_defer(c, p, 0);
        pkt2_flush_deferred(c);
        return;
    }
    int len;
    pkt2_seal(c, p, &len);
    socket_send(c, p->data, len);
    uint32_t wire = static_cast<uint32_t>(p->wire_length);
    pkt_free(p);
    count_sent(c, wire);
}

void pkt2_defer(sshconn* c, sshpkt* p, int noignore) {
    if (cbc_out(c) && c->deferred_len == 0 && !noignore) {
        // A known block before the real one defeats the CBC attacks on the
        // predictable IV.
        pkt2_defer(c, empty_ignore(), 1);
    }
    int len;
    pkt2_seal(c, p, &len);
    defer_bytes(c, p->data, len);
    c->deferred_data_size += static_cast<uint32_t>(p->wire_length);
    pkt_free(p);
}

void pkt2_flush_deferred(sshconn* c) {
    if (c->deferred_len > 0) socket_send(c, c->deferred, c->deferred_len);
    c->deferred_len = 0;
    uint32_t bytes = c->deferred_data_size;
    c->deferred_data_size = 0;
    count_sent(c, bytes);
}

void pkt2_batch_begin(sshconn* c) {
    ++c->batch_depth;
}

void pkt2_batch_end(sshconn* c) {
    if (c->batch_depth > 0 && --c->batch_depth == 0) pkt2_flush_batch(c);
}

void pkt2_flush_batch(sshconn* c) {
    int len = c->batched_len;
    c->batched_len = 0;
    if (len > 0 && c->socket) socket_write(c, c->batched, len);
}

void pkt2_hold_until_wait(sshconn* c) {
    if (c->holding || !c->socket) return;
    c->holding = true;
    pkt2_batch_begin(c);
    loop_before_next_wait(release_held, c);
}

void pkt2_release_held(sshconn* c) {
    if (!c->holding) return;
    c->holding = false;
    loop_forget_before_wait(c);
    pkt2_batch_end(c);
}

void pkt2_send(sshconn* c, sshpkt* p) {
    if (c->queueing)
        queue_packet(c, p);
    else
        pkt2_write(c, p);
}

void pkt2_send_padded(sshconn* c, sshpkt* p, int target) {
    if (c->queueing)
        queue_packet(c, p);
    else
        pkt2_defer(c, p, 0);
    if (c->cscipher) {
        int bs = out_blocksize(c);
        int s = target - c->deferred_len + bs - 1;
        int n = s - s % bs;
        if (c->cscomp) n -= c->cscomp->disable(c->cs_comp_ctx);
        if (n < 0) n = 0;
        sshpkt* ig = pkt2_begin(SSH2_MSG_IGNORE);
        pkt_add_str_start(ig);
        for (int i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(pool_random_byte());
            pkt_add_str_data(ig, &b, 1);
        }
        if (c->queueing)
            queue_packet(c, ig);
        else
            pkt2_defer(c, ig, 1);
    }
    if (!c->queueing) pkt2_flush_deferred(c);
}

// SSH-1.

sshpkt* pkt1_build_v(sshconn* c, int type, va_list ap) {
    sshpkt* p = pkt_new();
    p->length = 12;
    pkt_add_byte(p, static_cast<unsigned char>(type));
    for (;;) {
        int kind = va_arg(ap, int);
        if (kind == PKT_END) break;
        switch (kind) {
        case PKT_INT:
            pkt_add_u32(p, va_arg(ap, uint32_t));
            break;
        case PKT_CHAR:
            pkt_add_byte(p, static_cast<unsigned char>(va_arg(ap, int)));
            break;
        case PKT_DATA: {
            const void* d = va_arg(ap, const void*);
            int n = va_arg(ap, int);
            pkt_add_data(p, d, n);
            break;
        }
        case PKT_STR: {
            const char* s = va_arg(ap, const char*);
            pkt_add_str_start(p);
            pkt_add_str_cstr(p, s);
            break;
        }
        case PKT_BIGNUM: {
            const BignumInt* b = va_arg(ap, const BignumInt*);
            int bits = bn_bitcount(b);
            int bytes = (bits + 7) / 8;
            unsigned char hdr[2] = {static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
            pkt_add_data(p, hdr, 2);
            for (int i = bytes - 1; i >= 0; --i)
                pkt_add_byte(p, static_cast<unsigned char>(bn_byte(b, i)));
            break;
        }
        case PKT_NOBLANK:
            pkt_set_blank(p, PKT_BLANK_NONE);
            break;
        case PKT_PASSWORD:
            if (c->cfg.logomitpass) pkt_set_blank(p, PKT_BLANK_PASSWORD);
            break;
        case PKT_DATABLANK:
            if (c->cfg.logomitdata) pkt_set_blank(p, PKT_BLANK_DATA);
            break;
        default:
            break;
        }
    }
    return p;
}

sshpkt* pkt1_build(sshconn* c, int type, ...) {
    va_list ap;
    va_start(ap, type);
    sshpkt* p = pkt1_build_v(c, type, ap);
    va_end(ap);
    return p;
}

void pkt1_seal(sshconn* c, sshpkt* p, int* start, int* count) {
    if (c->cscomp) {
        unsigned char* out = nullptr;
        int outlen = 0;
        if (c->cscomp->compress(c->cs_comp_ctx, p->data + 12, p->length - 12, &out, &outlen)) {
            pkt_ensure(p, 12 + outlen);
            std::memcpy(p->data + 12, out, static_cast<size_t>(outlen));
            p->length = 12 + outlen;
            std::free(out);
        }
    }
    int len = p->length - 12 + 4; // type, body, CRC
    int pos = len % 8;
    int pad = 8 - pos;
    for (int i = pos + 4; i < 12; ++i)
        p->data[i] = static_cast<unsigned char>(pool_random_byte());
    put_u32_be(p->data + pos, static_cast<uint32_t>(len));
    pkt_ensure(p, p->length + 4);
    uint32_t crc = crc32_compute(p->data + pos + 4, static_cast<size_t>(pad + len - 4));
    put_u32_be(p->data + p->length, crc);
    p->length += 4;
    if (c->cipher1) c->cipher1->encrypt(c->cipher1_ctx, p->data + pos + 4, pad + len);
    *start = pos;
    *count = len + pad + 4;
    p->wire_length = *count;
}

void pkt1_send(sshconn* c, int type, ...) {
    va_list ap;
    va_start(ap, type);
    sshpkt* p = pkt1_build_v(c, type, ap);
    va_end(ap);
    if (c->state == SSH_STATE_CLOSED) {
        pkt_free(p);
        return;
    }
    int start, count;
    pkt1_seal(c, p, &start, &count);
    socket_send(c, p->data + start, count);
    pkt_free(p);
}

void pkt1_defer(sshconn* c, int type, ...) {
    va_list ap;
    va_start(ap, type);
    sshpkt* p = pkt1_build_v(c, type, ap);
    va_end(ap);
    int start, count;
    pkt1_seal(c, p, &start, &count);
    defer_bytes(c, p->data + start, count);
    pkt_free(p);
}

void pkt2_release_queue(sshconn* c) {
    c->queueing = false;
    for (int i = 0; i < c->queue_len; ++i)
        pkt2_defer(c, c->queue[i], 0);
    c->queue_len = 0;
    pkt2_flush_deferred(c);
}
