#include "ssh/crypto/blob.h"
#include "ssh/crypto/keys.h"
#include "ssh/crypto/md5.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/sha.h"
#include "ssh/base/text.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace {

// Fixed label of the deterministic k: 29 characters and the terminating NUL.
const char kKLabel[30] = "DSA deterministic k generator";

bool name_is(const unsigned char** p, int* len, const char* name) {
    int n;
    const unsigned char* s = blob_get_str(p, len, &n);
    return s && n == static_cast<int>(std::strlen(name)) && std::memcmp(s, name, n) == 0;
}

dss_key* read_public(const unsigned char** p, int* len) {
    if (!name_is(p, len, "ssh-dss")) return nullptr;
    auto* k = static_cast<dss_key*>(checked_calloc(1, sizeof(dss_key)));
    k->p = blob_get_mpint(p, len);
    k->q = blob_get_mpint(p, len);
    k->g = blob_get_mpint(p, len);
    k->y = blob_get_mpint(p, len);
    if (!k->p || !k->q || !k->g || !k->y || bn_is_zero(k->q) || bn_is_zero(k->p)) {
        dss_key_free(k);
        return nullptr;
    }
    return k;
}

unsigned char* hand_over(blob_out& o, int* len) {
    *len = o.len;
    return o.data;
}

char* md5_colon_text(const char* prefix, const unsigned char digest[16]) {
    char hex[16 * 3];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 3 * i, 4, i < 15 ? "%02x:" : "%02x", digest[i]);
    return text_concat(prefix, hex, nullptr);
}

} // namespace

void* dss_new_key(const unsigned char* blob, int len) {
    return read_public(&blob, &len);
}

void dss_key_free(void* key) {
    auto* k = static_cast<dss_key*>(key);
    if (!k) return;
    for (bignum b : {k->p, k->q, k->g, k->y, k->x})
        if (b) bn_free(b);
    std::free(k);
}

char* dss_key_text(void* key) {
    auto* k = static_cast<dss_key*>(key);
    char *p = bn_to_hex(k->p), *q = bn_to_hex(k->q), *g = bn_to_hex(k->g), *y = bn_to_hex(k->y);
    char* out = text_concat("0x", p, ",0x", q, ",0x", g, ",0x", y, nullptr);
    for (char* s : {p, q, g, y})
        std::free(s);
    return out;
}

unsigned char* dss_public_blob(void* key, int* len) {
    auto* k = static_cast<dss_key*>(key);
    blob_out o = {};
    blob_put_cstr(&o, "ssh-dss");
    for (bignum b : {k->p, k->q, k->g, k->y})
        blob_put_mpint(&o, b);
    return hand_over(o, len);
}

unsigned char* dss_private_blob(void* key, int* len) {
    blob_out o = {};
    blob_put_mpint(&o, static_cast<dss_key*>(key)->x);
    return hand_over(o, len);
}

void* dss_create_key(const unsigned char* pub, int publen, const unsigned char* priv, int privlen) {
    dss_key* k = read_public(&pub, &publen);
    if (!k) return nullptr;
    k->x = blob_get_mpint(&priv, &privlen);
    if (!k->x) {
        dss_key_free(k);
        return nullptr;
    }
    // An optional SHA-1 of p, q and g guards against a tampered group.
    int hlen;
    const unsigned char* h = blob_get_str(&priv, &privlen, &hlen);
    if (h && hlen == 20) {
        sha1_state s;
        sha1_init(&s);
        sha1_add_mpint(&s, k->p);
        sha1_add_mpint(&s, k->q);
        sha1_add_mpint(&s, k->g);
        unsigned char digest[20];
        sha1_final(&s, digest);
        if (std::memcmp(digest, h, 20) != 0) {
            dss_key_free(k);
            return nullptr;
        }
    }
    bignum y = bn_modpow(k->g, k->x, k->p);
    bool ok = bn_cmp(y, k->y) == 0;
    bn_free(y);
    if (!ok) {
        dss_key_free(k);
        return nullptr;
    }
    return k;
}

void* dss_openssh_create_key(const unsigned char** blob, int* len) {
    auto* k = static_cast<dss_key*>(checked_calloc(1, sizeof(dss_key)));
    k->p = blob_get_mpint(blob, len);
    k->q = blob_get_mpint(blob, len);
    k->g = blob_get_mpint(blob, len);
    k->y = blob_get_mpint(blob, len);
    k->x = blob_get_mpint(blob, len);
    if (!k->p || !k->q || !k->g || !k->y || !k->x || bn_is_zero(k->q)) {
        dss_key_free(k);
        return nullptr;
    }
    return k;
}

int dss_openssh_format_key(void* key, unsigned char* blob, int len) {
    auto* k = static_cast<dss_key*>(key);
    blob_out o = {};
    for (bignum b : {k->p, k->q, k->g, k->y, k->x})
        blob_put_mpint(&o, b);
    int need = o.len;
    if (blob && len >= need) std::memcpy(blob, o.data, need);
    blob_out_free(&o);
    return need;
}

int dss_public_key_bits(const unsigned char* blob, int len) {
    dss_key* k = read_public(&blob, &len);
    if (!k) return -1;
    int bits = bn_bitcount(k->p);
    dss_key_free(k);
    return bits;
}

char* dss_fingerprint(void* key) {
    auto* k = static_cast<dss_key*>(key);
    md5_state s;
    md5_init(&s);
    blob_out o = {};
    blob_put_cstr(&o, "ssh-dss");
    for (bignum b : {k->p, k->q, k->g, k->y})
        blob_put_mpint(&o, b);
    md5_update(&s, o.data, o.len);
    blob_out_free(&o);
    unsigned char digest[16];
    md5_final(digest, &s);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "ssh-dss %d ", bn_bitcount(k->p));
    return md5_colon_text(prefix, digest);
}

int dss_verify(void* key, const char* sig, int siglen, const char* data, int datalen) {
    auto* k = static_cast<dss_key*>(key);
    if (!k || !k->p) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(sig);
    int len = siglen;
    const unsigned char* rs;
    if (siglen == 40) {
        rs = p; // the bare form some servers send
    } else {
        if (!name_is(&p, &len, "ssh-dss")) return 0;
        int n;
        rs = blob_get_str(&p, &len, &n);
        if (!rs || n != 40) return 0;
    }
    bignum r = bn_from_bytes(rs, 20), s = bn_from_bytes(rs + 20, 20);
    // r and s must lie in 1 .. q-1: zero has no inverse, and s = 0 would
    // otherwise make any signature pass.
    if (bn_is_zero(r) || bn_is_zero(s) || bn_cmp(r, k->q) >= 0 || bn_cmp(s, k->q) >= 0) {
        bn_free(r);
        bn_free(s);
        return 0;
    }
    unsigned char hash[20];
    sha1_digest(data, datalen, hash);
    bignum h = bn_from_bytes(hash, 20);
    bignum w = bn_modinv(s, k->q);
    int ok = 0;
    if (w) {
        bignum u1 = bn_modmul(h, w, k->q), u2 = bn_modmul(r, w, k->q);
        bignum gu1 = bn_modpow(k->g, u1, k->p), yu2 = bn_modpow(k->y, u2, k->p);
        bignum gy = bn_modmul(gu1, yu2, k->p);
        bignum v = bn_mod(gy, k->q);
        ok = bn_cmp(v, r) == 0;
        for (bignum b : {u1, u2, gu1, yu2, gy, v, w})
            bn_free(b);
    }
    for (bignum b : {r, s, h})
        bn_free(b);
    return ok;
}

unsigned char* dss_sign(void* key, const char* data, int datalen, int* siglen) {
    auto* k = static_cast<dss_key*>(key);
    unsigned char hash[20];
    sha1_digest(data, datalen, hash);
    // k from the private key and the message: no random number to leak x.
    sha512_state s;
    unsigned char d1[64], d2[64];
    sha512_init(&s);
    sha512_update(&s, kKLabel, sizeof kKLabel);
    blob_out xo = {};
    blob_put_mpint(&xo, k->x);
    sha512_update(&s, xo.data, xo.len);
    blob_out_free(&xo);
    sha512_final(&s, d1);
    sha512_init(&s);
    sha512_update(&s, d1, 64);
    sha512_update(&s, hash, 20);
    sha512_final(&s, d2);
    bignum big = bn_from_bytes(d2, 64);
    bignum kk = bn_mod(big, k->q);
    smemclr(d1, sizeof d1);
    smemclr(d2, sizeof d2);
    bn_free(big);
    bignum gk = bn_modpow(k->g, kk, k->p);
    bignum r = bn_mod(gk, k->q);
    bignum kinv = bn_modinv(kk, k->q);
    bignum h = bn_from_bytes(hash, 20);
    unsigned char* out = nullptr;
    if (kinv && !bn_is_zero(r)) {
        bignum xr = bn_modmul(k->x, r, k->q);
        bignum sum = bn_add(h, xr);
        bignum sv = bn_modmul(kinv, sum, k->q);
        if (!bn_is_zero(sv)) {
            blob_out o = {};
            blob_put_cstr(&o, "ssh-dss");
            blob_put_u32(&o, 40);
            unsigned char rs[40];
            bn_to_bytes(r, rs, 20);
            bn_to_bytes(sv, rs + 20, 20);
            blob_put_bytes(&o, rs, 40);
            out = hand_over(o, siglen);
        }
        for (bignum b : {xr, sum, sv})
            bn_free(b);
    }
    for (bignum b : {kk, gk, r, h})
        bn_free(b);
    if (kinv) bn_free(kinv);
    return out;
}

const signkey_desc ssh_dss = {dss_new_key,
                              dss_key_free,
                              dss_key_text,
                              dss_public_blob,
                              dss_private_blob,
                              dss_create_key,
                              dss_openssh_create_key,
                              dss_openssh_format_key,
                              dss_public_key_bits,
                              dss_fingerprint,
                              dss_verify,
                              dss_sign,
                              "ssh-dss",
                              "dss"};
