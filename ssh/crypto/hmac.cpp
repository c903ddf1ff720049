#include "ssh/crypto/hmac.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"

#include <cstring>

namespace {

// Equal without an early exit, so timing does not show where a MAC differs.
int same_bytes(const unsigned char* a, const unsigned char* b, int n) {
    unsigned diff = 0;
    for (int i = 0; i < n; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

template <typename State, void (*Init)(State*), void (*Update)(State*, const void*, int)>
void prepare(State& inner, State& outer, const unsigned char* key, int len,
             void (*digest)(const void*, int, unsigned char*), int hlen) {
    unsigned char block[64];
    unsigned char hashed[64];
    // A key longer than a block stands for its digest.
    if (len > 64) {
        digest(key, len, hashed);
        key = hashed;
        len = hlen;
    }
    std::memset(block, 0x36, 64);
    for (int i = 0; i < len; ++i)
        block[i] ^= key[i];
    Init(&inner);
    Update(&inner, block, 64);
    std::memset(block, 0x5C, 64);
    for (int i = 0; i < len; ++i)
        block[i] ^= key[i];
    Init(&outer);
    Update(&outer, block, 64);
    smemclr(block, sizeof block);
    smemclr(hashed, sizeof hashed);
}

void sha1_update_v(sha1_state* s, const void* d, int n) {
    sha1_update(s, d, n);
}
void md5_update_v(md5_state* s, const void* d, int n) {
    md5_update(s, d, n);
}
void sha1_digest_v(const void* d, int n, unsigned char* out) {
    sha1_digest(d, n, out);
}
void md5_digest_v(const void* d, int n, unsigned char* out) {
    md5_digest(d, n, out);
}

void sha1_mac(hmac_sha1_ctx* c, const uint32_t* seq, const unsigned char* blk, int len,
              unsigned char out[20]) {
    sha1_state s = c->inner;
    if (seq) {
        unsigned char sb[4];
        put_u32_be(sb, *seq);
        sha1_update(&s, sb, 4);
    }
    sha1_update(&s, blk, len);
    unsigned char inner[20];
    sha1_final(&s, inner);
    s = c->outer;
    sha1_update(&s, inner, 20);
    sha1_final(&s, out);
    smemclr(inner, sizeof inner);
}

void md5_mac(hmac_md5_ctx* c, const uint32_t* seq, const unsigned char* blk, int len,
             unsigned char out[16]) {
    md5_state s = c->inner;
    if (seq) {
        unsigned char sb[4];
        put_u32_be(sb, *seq);
        md5_update(&s, sb, 4);
    }
    md5_update(&s, blk, len);
    unsigned char inner[16];
    md5_final(inner, &s);
    s = c->outer;
    md5_update(&s, inner, 16);
    md5_final(out, &s);
    smemclr(inner, sizeof inner);
}

} // namespace

void* hmac_sha1_make_context() {
    return secret_new<hmac_sha1_ctx>();
}

void hmac_sha1_set_key_len(void* ctx, const unsigned char* key, int len) {
    auto* c = static_cast<hmac_sha1_ctx*>(ctx);
    prepare<sha1_state, sha1_init, sha1_update_v>(c->inner, c->outer, key, len, sha1_digest_v, 20);
}

void hmac_sha1_set_key20(void* ctx, const unsigned char* key) {
    hmac_sha1_set_key_len(ctx, key, 20);
}

void hmac_sha1_set_key16(void* ctx, const unsigned char* key) {
    hmac_sha1_set_key_len(ctx, key, 16);
}

void hmac_sha1_compute(void* ctx, uint32_t seq, const unsigned char* blk, int len,
                       unsigned char out[20]) {
    sha1_mac(static_cast<hmac_sha1_ctx*>(ctx), &seq, blk, len, out);
}

void hmac_sha1_data(void* ctx, const unsigned char* data, int len, unsigned char out[20]) {
    sha1_mac(static_cast<hmac_sha1_ctx*>(ctx), nullptr, data, len, out);
}

void hmac_sha1_generate(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    hmac_sha1_compute(ctx, seq, blk, len, blk + len);
}

int hmac_sha1_verify(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_compute(ctx, seq, blk, len, mac);
    return same_bytes(mac, blk + len, 20);
}

void hmac_sha1_96_generate(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_compute(ctx, seq, blk, len, mac);
    std::memcpy(blk + len, mac, 12);
}

int hmac_sha1_96_verify(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    unsigned char mac[20];
    hmac_sha1_compute(ctx, seq, blk, len, mac);
    return same_bytes(mac, blk + len, 12);
}

void* hmac_md5_make_context() {
    return secret_new<hmac_md5_ctx>();
}

void hmac_md5_set_key_len(void* ctx, const unsigned char* key, int len) {
    auto* c = static_cast<hmac_md5_ctx*>(ctx);
    prepare<md5_state, md5_init, md5_update_v>(c->inner, c->outer, key, len, md5_digest_v, 16);
}

void hmac_md5_set_key(void* ctx, const unsigned char* key) {
    hmac_md5_set_key_len(ctx, key, 16);
}

void hmac_md5_compute(void* ctx, uint32_t seq, const unsigned char* blk, int len,
                      unsigned char out[16]) {
    md5_mac(static_cast<hmac_md5_ctx*>(ctx), &seq, blk, len, out);
}

void hmac_md5_data(void* ctx, const unsigned char* data, int len, unsigned char out[16]) {
    md5_mac(static_cast<hmac_md5_ctx*>(ctx), nullptr, data, len, out);
}

void hmac_md5_generate(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    hmac_md5_compute(ctx, seq, blk, len, blk + len);
}

int hmac_md5_verify(void* ctx, unsigned char* blk, int len, uint32_t seq) {
    unsigned char mac[16];
    hmac_md5_compute(ctx, seq, blk, len, mac);
    return same_bytes(mac, blk + len, 16);
}

const mac_desc ssh_hmac_sha1 = {hmac_sha1_make_context,
                                cipher_ctx_free,
                                hmac_sha1_set_key20,
                                hmac_sha1_generate,
                                hmac_sha1_verify,
                                "hmac-sha1",
                                20,
                                "HMAC-SHA1"};
const mac_desc ssh_hmac_sha1_96 = {hmac_sha1_make_context,
                                   cipher_ctx_free,
                                   hmac_sha1_set_key20,
                                   hmac_sha1_96_generate,
                                   hmac_sha1_96_verify,
                                   "hmac-sha1-96",
                                   12,
                                   "HMAC-SHA1-96"};
const mac_desc ssh_hmac_sha1_buggy = {hmac_sha1_make_context,
                                      cipher_ctx_free,
                                      hmac_sha1_set_key16,
                                      hmac_sha1_generate,
                                      hmac_sha1_verify,
                                      "hmac-sha1",
                                      20,
                                      "bug-compatible HMAC-SHA1"};
const mac_desc ssh_hmac_sha1_96_buggy = {hmac_sha1_make_context,
                                         cipher_ctx_free,
                                         hmac_sha1_set_key16,
                                         hmac_sha1_96_generate,
                                         hmac_sha1_96_verify,
                                         "hmac-sha1-96",
                                         12,
                                         "bug-compatible HMAC-SHA1-96"};
const mac_desc ssh_hmac_md5 = {hmac_md5_make_context,
                               cipher_ctx_free,
                               hmac_md5_set_key,
                               hmac_md5_generate,
                               hmac_md5_verify,
                               "hmac-md5",
                               16,
                               "HMAC-MD5"};
