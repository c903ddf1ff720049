#include "ssh/crypto/blob.h"
#include "ssh/crypto/keys.h"
#include "ssh/crypto/md5.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/crypto/sha.h"
#include "ssh/base/text.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace {

// Fixed label of the deterministic blinding: 26 bytes.
const char kBlindLabel[26] = {'R', 'S', 'A', ' ', 'd', 'e', 't', 'e', 'r', 'm', 'i', 'n', 'i',
                              's', 't', 'i', 'c', ' ', 'b', 'l', 'i', 'n', 'd', 'i', 'n', 'g'};

// DigestInfo of SHA-1 (PKCS #1), after the zero byte that ends the padding.
const unsigned char kSha1Prefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                       0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

bool name_is(const unsigned char** p, int* len, const char* name) {
    int n;
    const unsigned char* s = blob_get_str(p, len, &n);
    return s && n == static_cast<int>(std::strlen(name)) && std::memcmp(s, name, n) == 0;
}

rsa_key* new_key() {
    return static_cast<rsa_key*>(checked_calloc(1, sizeof(rsa_key)));
}

void set_size(rsa_key* k) {
    k->bits = bn_bitcount(k->modulus);
    k->bytes = (k->bits + 7) / 8;
}

rsa_key* read_public(const unsigned char** p, int* len) {
    if (!name_is(p, len, "ssh-rsa")) return nullptr;
    rsa_key* k = new_key();
    k->exponent = blob_get_mpint(p, len);
    k->modulus = blob_get_mpint(p, len);
    if (!k->exponent || !k->modulus || bn_is_zero(k->modulus)) {
        rsa2_free_key(k);
        return nullptr;
    }
    set_size(k);
    return k;
}

unsigned char* hand_over(blob_out& o, int* len) {
    *len = o.len;
    return o.data;
}

void colon_hex(char* out, const unsigned char digest[16]) {
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 3 * i, 4, i < 15 ? "%02x:" : "%02x", digest[i]);
}

// Blinding number: bits from the top down, from SHA-512 digests of the key
// and the input, so that the private operation needs no random numbers.
bignum blinding_number(const rsa_key* key, const BignumInt* m, uint32_t* counter) {
    int bits = bn_bitcount(key->modulus);
    bignum r = bn_new((bits + BIGNUM_INT_BITS - 1) / BIGNUM_INT_BITS);
    blob_out dm = {}, mm = {};
    blob_put_mpint(&dm, key->private_exponent);
    blob_put_mpint(&mm, m);
    unsigned char digest[64];
    int used = 512;
    for (int bit = bits - 1; bit >= 0; --bit) {
        if (used == 512) {
            sha512_state s;
            unsigned char inner[64], cb[4] = {static_cast<unsigned char>(*counter >> 24),
                                              static_cast<unsigned char>(*counter >> 16),
                                              static_cast<unsigned char>(*counter >> 8),
                                              static_cast<unsigned char>(*counter)};
            ++*counter;
            sha512_init(&s);
            sha512_update(&s, kBlindLabel, sizeof kBlindLabel);
            sha512_update(&s, cb, 4);
            sha512_update(&s, dm.data, dm.len);
            sha512_final(&s, inner);
            sha512_init(&s);
            sha512_update(&s, inner, 64);
            sha512_update(&s, mm.data, mm.len);
            sha512_final(&s, digest);
            smemclr(inner, sizeof inner);
            used = 0;
        }
        r = bn_set_bit(r, bit, (digest[used / 8] >> (used % 8)) & 1);
        ++used;
    }
    smemclr(digest, sizeof digest);
    blob_out_free(&dm);
    blob_out_free(&mm);
    return r;
}

} // namespace

bignum rsa_private_op(const BignumInt* input, const rsa_key* key) {
    uint32_t counter = 0;
    for (;;) {
        bignum r = blinding_number(key, input, &counter);
        if (bn_is_zero(r) || bn_cmp(r, key->modulus) >= 0) {
            bn_free(r);
            continue;
        }
        bignum rinv = bn_modinv(r, key->modulus);
        if (!rinv) {
            bn_free(r);
            continue;
        }
        bignum re = bn_modpow(r, key->exponent, key->modulus);
        bignum blinded = bn_modmul(input, re, key->modulus);
        bignum sig = bn_modpow(blinded, key->private_exponent, key->modulus);
        bignum out = bn_modmul(sig, rinv, key->modulus);
        for (bignum b : {r, rinv, re, blinded, sig})
            bn_free(b);
        return out;
    }
}

bool rsa_verify(const rsa_key* key) {
    if (!key->modulus || !key->exponent || !key->private_exponent || !key->p || !key->q ||
        !key->iqmp)
        return false;
    bignum one = bn_from_int(1);
    bignum n = bn_mul(key->p, key->q);
    bool ok = bn_cmp(n, key->modulus) == 0;
    bn_free(n);
    for (const BignumInt* prime : {key->p, key->q}) {
        if (!ok) break;
        bignum pm1 = bn_sub(prime, one);
        bignum ed = bn_modmul(key->exponent, key->private_exponent, pm1);
        ok = bn_cmp(ed, one) == 0;
        bn_free(pm1);
        bn_free(ed);
    }
    if (ok) ok = bn_cmp(key->p, key->q) > 0;
    if (ok) {
        bignum t = bn_modmul(key->iqmp, key->q, key->p);
        ok = bn_cmp(t, one) == 0;
        bn_free(t);
    }
    bn_free(one);
    return ok;
}

void rsa_free_key_parts(rsa_key* k) {
    for (bignum* b : {&k->modulus, &k->exponent, &k->private_exponent, &k->p, &k->q, &k->iqmp})
        if (*b) {
            bn_free(*b);
            *b = nullptr;
        }
    std::free(k->comment);
    k->comment = nullptr;
}

void* rsa2_new_key(const unsigned char* blob, int len) {
    return read_public(&blob, &len);
}

void rsa2_free_key(void* key) {
    auto* k = static_cast<rsa_key*>(key);
    if (!k) return;
    rsa_free_key_parts(k);
    std::free(k);
}

char* rsa_key_string(const rsa_key* k) {
    char *e = bn_to_hex(k->exponent), *n = bn_to_hex(k->modulus);
    char* out = text_concat("0x", e, ",0x", n, nullptr);
    std::free(e);
    std::free(n);
    return out;
}

char* rsa2_format_key(void* key) {
    return rsa_key_string(static_cast<rsa_key*>(key));
}

unsigned char* rsa2_public_blob(void* key, int* len) {
    auto* k = static_cast<rsa_key*>(key);
    blob_out o = {};
    blob_put_cstr(&o, "ssh-rsa");
    blob_put_mpint(&o, k->exponent);
    blob_put_mpint(&o, k->modulus);
    return hand_over(o, len);
}

unsigned char* rsa2_private_blob(void* key, int* len) {
    auto* k = static_cast<rsa_key*>(key);
    blob_out o = {};
    for (bignum b : {k->private_exponent, k->p, k->q, k->iqmp})
        blob_put_mpint(&o, b);
    return hand_over(o, len);
}

void* rsa2_create_key(const unsigned char* pub, int publen, const unsigned char* priv,
                      int privlen) {
    rsa_key* k = read_public(&pub, &publen);
    if (!k) return nullptr;
    k->private_exponent = blob_get_mpint(&priv, &privlen);
    k->p = blob_get_mpint(&priv, &privlen);
    k->q = blob_get_mpint(&priv, &privlen);
    k->iqmp = blob_get_mpint(&priv, &privlen);
    if (!rsa_verify(k)) {
        rsa2_free_key(k);
        return nullptr;
    }
    return k;
}

void* rsa2_openssh_create_key(const unsigned char** blob, int* len) {
    rsa_key* k = new_key();
    k->modulus = blob_get_mpint(blob, len);
    k->exponent = blob_get_mpint(blob, len);
    k->private_exponent = blob_get_mpint(blob, len);
    k->iqmp = blob_get_mpint(blob, len);
    k->p = blob_get_mpint(blob, len);
    k->q = blob_get_mpint(blob, len);
    if (!k->modulus || !k->exponent || !k->private_exponent || !k->iqmp || !k->p || !k->q) {
        rsa2_free_key(k);
        return nullptr;
    }
    set_size(k);
    if (!rsa_verify(k)) {
        rsa2_free_key(k);
        return nullptr;
    }
    return k;
}

int rsa2_openssh_format_key(void* key, unsigned char* blob, int len) {
    auto* k = static_cast<rsa_key*>(key);
    blob_out o = {};
    for (bignum b : {k->modulus, k->exponent, k->private_exponent, k->iqmp, k->p, k->q})
        blob_put_mpint(&o, b);
    int need = o.len;
    if (blob && len >= need) std::memcpy(blob, o.data, need);
    blob_out_free(&o);
    return need;
}

int rsa2_public_key_bits(const unsigned char* blob, int len) {
    rsa_key* k = read_public(&blob, &len);
    if (!k) return -1;
    int bits = k->bits;
    rsa2_free_key(k);
    return bits;
}

char* rsa2_fingerprint(void* key) {
    auto* k = static_cast<rsa_key*>(key);
    blob_out o = {};
    blob_put_cstr(&o, "ssh-rsa");
    blob_put_mpint(&o, k->exponent);
    blob_put_mpint(&o, k->modulus);
    unsigned char digest[16];
    md5_digest(o.data, o.len, digest);
    blob_out_free(&o);
    char text[64];
    int n = std::snprintf(text, sizeof text, "ssh-rsa %d ", bn_bitcount(k->modulus));
    colon_hex(text + n, digest);
    return text_dup(text);
}

int rsa2_verify_signature(void* key, const char* sig, int siglen, const char* data, int datalen) {
    auto* k = static_cast<rsa_key*>(key);
    const auto* p = reinterpret_cast<const unsigned char*>(sig);
    int len = siglen;
    if (!k || !name_is(&p, &len, "ssh-rsa")) return 0;
    int n;
    const unsigned char* sv = blob_get_str(&p, &len, &n);
    if (!sv) return 0;
    bignum s = bn_from_bytes(sv, n);
    bignum m = bn_modpow(s, k->exponent, k->modulus);
    bn_free(s);
    unsigned char hash[20];
    sha1_digest(data, datalen, hash);
    int bytes = (bn_bitcount(k->modulus) + 7) / 8;
    // Byte i counts from the least significant end.
    bool ok = bytes >= 38 && bn_byte(m, bytes - 1) == 0 && bn_byte(m, bytes - 2) == 1;
    for (int i = bytes - 3; ok && i >= 36; --i)
        ok = bn_byte(m, i) == 0xFF;
    if (ok) ok = bn_byte(m, 35) == 0;
    for (int i = 0; ok && i < 15; ++i)
        ok = bn_byte(m, 34 - i) == kSha1Prefix[i];
    for (int i = 0; ok && i < 20; ++i)
        ok = bn_byte(m, 19 - i) == hash[i];
    // Nothing above the modulus length either.
    if (ok) ok = bn_bitcount(m) <= 8 * bytes;
    bn_free(m);
    return ok ? 1 : 0;
}

unsigned char* rsa2_sign(void* key, const char* data, int datalen, int* siglen) {
    auto* k = static_cast<rsa_key*>(key);
    unsigned char hash[20];
    sha1_digest(data, datalen, hash);
    int nbytes = (bn_bitcount(k->modulus) - 1) / 8;
    if (nbytes < 37) return nullptr;
    auto* block = static_cast<unsigned char*>(checked_calloc(nbytes, 1));
    block[0] = 1;
    int fill = nbytes - 36;
    std::memset(block + 1, 0xFF, fill - 1);
    block[fill] = 0;
    std::memcpy(block + fill + 1, kSha1Prefix, 15);
    std::memcpy(block + fill + 16, hash, 20);
    bignum in = bn_from_bytes(block, nbytes);
    std::free(block);
    bignum out = rsa_private_op(in, k);
    bn_free(in);
    int sbytes = (bn_bitcount(out) + 7) / 8;
    auto* sb = static_cast<unsigned char*>(checked_calloc(sbytes ? sbytes : 1, 1));
    bn_to_bytes(out, sb, sbytes);
    bn_free(out);
    blob_out o = {};
    blob_put_cstr(&o, "ssh-rsa");
    blob_put_str(&o, sb, sbytes);
    std::free(sb);
    return hand_over(o, siglen);
}

int rsa_ssh1_read_public(const unsigned char* data, int len, rsa_key* key,
                         const unsigned char** modulus_start, rsa_ssh1_order order) {
    if (len < 4) return -1;
    int used = 4;
    if (key) key->bits = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    bignum e = nullptr, n = nullptr;
    if (order == RSA_SSH1_EXPONENT_FIRST) {
        int r = bn_read_ssh1(data + used, len - used, &e);
        if (r < 0) return -1;
        used += r;
    }
    if (modulus_start) *modulus_start = data + used + 2;
    int r = bn_read_ssh1(data + used, len - used, &n);
    if (r < 0 || bn_is_zero(n)) {
        if (e) bn_free(e);
        if (n) bn_free(n);
        return -1;
    }
    int modbytes = r - 2;
    used += r;
    if (order == RSA_SSH1_MODULUS_FIRST) {
        int r2 = bn_read_ssh1(data + used, len - used, &e);
        if (r2 < 0) {
            bn_free(n);
            return -1;
        }
        used += r2;
    }
    if (key) {
        key->bytes = modbytes;
        key->modulus = n;
        key->exponent = e;
    } else {
        bn_free(n);
        if (e) bn_free(e);
    }
    return used;
}

bool rsa_ssh1_encrypt(unsigned char* buf, int datalen, const rsa_key* key) {
    int bytes = key->bytes;
    if (datalen > bytes - 4) return false;
    // PKCS #1 block type 2: 00 02, non-zero random bytes, 00, data.
    buf[0] = 0;
    buf[1] = 2;
    for (int i = 2; i < bytes - datalen - 1; ++i) {
        int b;
        do
            b = pool_random_byte();
        while (b == 0);
        buf[i] = static_cast<unsigned char>(b);
    }
    buf[bytes - datalen - 1] = 0;
    bignum m = bn_from_bytes(buf, bytes);
    bignum c = bn_modpow(m, key->exponent, key->modulus);
    bn_to_bytes(c, buf, bytes);
    bn_free(m);
    bn_free(c);
    return true;
}

void rsa_ssh1_fingerprint(char* out, int size, const rsa_key* key) {
    if (size <= 0) return;
    md5_state s;
    md5_init(&s);
    for (const BignumInt* b : {key->modulus, key->exponent}) {
        int n = (bn_bitcount(b) + 7) / 8;
        auto* bytes = static_cast<unsigned char*>(checked_calloc(n ? n : 1, 1));
        bn_to_bytes(b, bytes, n);
        md5_update(&s, bytes, n);
        std::free(bytes);
    }
    unsigned char digest[16];
    md5_final(digest, &s);
    char text[600];
    int n = std::snprintf(text, sizeof text, "%d ", bn_bitcount(key->modulus));
    colon_hex(text + n, digest);
    size_t used = std::strlen(text);
    if (key->comment && used + 1 + std::strlen(key->comment) < sizeof text)
        std::snprintf(text + used, sizeof text - used, " %s", key->comment);
    std::snprintf(out, size, "%s", text);
}

const signkey_desc ssh_rsa = {rsa2_new_key,
                              rsa2_free_key,
                              rsa2_format_key,
                              rsa2_public_blob,
                              rsa2_private_blob,
                              rsa2_create_key,
                              rsa2_openssh_create_key,
                              rsa2_openssh_format_key,
                              rsa2_public_key_bits,
                              rsa2_fingerprint,
                              rsa2_verify_signature,
                              rsa2_sign,
                              "ssh-rsa",
                              "rsa2"};
