#include "ssh/crypto/bignum.h"

#include "ssh/crypto/bignum_limbs.h"

#include "ssh/base/memory.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int len_of(const BignumInt* b) {
    return b[0];
}

void normalise(bignum b) {
    while (b[0] > 1 && b[b[0]] == 0)
        --b[0];
}

// Scratch word arrays, wiped when released.
BignumInt* scratch(int words) {
    return static_cast<BignumInt*>(secret_alloc(sizeof(BignumInt) * (words > 0 ? words : 1)));
}

bignum from_words(const BignumInt* w, int n) {
    while (n > 1 && w[n - 1] == 0)
        --n;
    if (n < 1) n = 1;
    bignum r = bn_new(n);
    std::memcpy(r + 1, w, sizeof(BignumInt) * n);
    normalise(r);
    return r;
}

} // namespace

bignum bn_new(int words) {
    if (words < 1) words = 1;
    auto* b = static_cast<BignumInt*>(secret_alloc(sizeof(BignumInt) * (words + 1)));
    b[0] = static_cast<BignumInt>(words);
    return b;
}

void bn_free(bignum b) {
    secret_free(b);
}

bignum bn_copy(const BignumInt* b) {
    return from_words(b + 1, len_of(b));
}

bignum bn_from_int(uint32_t v) {
    BignumInt w[2] = {static_cast<BignumInt>(v), static_cast<BignumInt>(v >> 16)};
    return from_words(w, 2);
}

bignum bn_from_bytes(const unsigned char* data, int length) {
    int words = (length + 1) / 2;
    bignum r = bn_new(words);
    for (int i = 0; i < length; ++i) {
        int byte = length - 1 - i; // from the least significant end
        r[1 + byte / 2] |= static_cast<BignumInt>(data[i] << (8 * (byte % 2)));
    }
    normalise(r);
    return r;
}

int bn_bitcount(const BignumInt* b) {
    int i = len_of(b);
    while (i > 0 && b[i] == 0)
        --i;
    if (i == 0) return 0;
    int bits = (i - 1) * BIGNUM_INT_BITS;
    for (BignumInt top = b[i]; top; top >>= 1)
        ++bits;
    return bits;
}

int bn_byte(const BignumInt* b, int n) {
    if (n < 0 || n / 2 >= len_of(b)) return 0;
    return (b[1 + n / 2] >> (8 * (n % 2))) & 0xFF;
}

bignum bn_set_bit(bignum b, int n, int value) {
    int word = n / BIGNUM_INT_BITS;
    if (word >= len_of(b)) {
        if (!value) return b;
        bignum grown = bn_new(word + 1);
        std::memcpy(grown + 1, b + 1, sizeof(BignumInt) * len_of(b));
        bn_free(b);
        b = grown;
    }
    BignumInt mask = static_cast<BignumInt>(1u << (n % BIGNUM_INT_BITS));
    if (value)
        b[1 + word] |= mask;
    else
        b[1 + word] &= static_cast<BignumInt>(~mask);
    normalise(b);
    return b;
}

int bn_cmp(const BignumInt* a, const BignumInt* b) {
    int n = len_of(a) > len_of(b) ? len_of(a) : len_of(b);
    for (int i = n; i >= 1; --i) {
        BignumInt x = i <= len_of(a) ? a[i] : 0;
        BignumInt y = i <= len_of(b) ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool bn_is_zero(const BignumInt* b) {
    return bn_bitcount(b) == 0;
}

bignum bn_shr1(const BignumInt* b) {
    int n = len_of(b);
    bignum r = bn_new(n);
    for (int i = 1; i <= n; ++i) {
        BignumInt hi = i < n ? b[i + 1] : 0;
        r[i] = static_cast<BignumInt>((b[i] >> 1) | (hi << (BIGNUM_INT_BITS - 1)));
    }
    normalise(r);
    return r;
}

void bn_decrement(bignum b) {
    for (int i = 1; i <= len_of(b); ++i) {
        if (b[i]--) break;
    }
    normalise(b);
}

bignum bn_add(const BignumInt* a, const BignumInt* b) {
    int n = (len_of(a) > len_of(b) ? len_of(a) : len_of(b)) + 1;
    bignum r = bn_new(n);
    BignumDblInt carry = 0;
    for (int i = 1; i <= n; ++i) {
        carry += (i <= len_of(a) ? a[i] : 0u);
        carry += (i <= len_of(b) ? b[i] : 0u);
        r[i] = static_cast<BignumInt>(carry);
        carry >>= BIGNUM_INT_BITS;
    }
    normalise(r);
    return r;
}

bignum bn_sub(const BignumInt* a, const BignumInt* b) {
    int n = len_of(a);
    bignum r = bn_new(n);
    BignumDblInt borrow = 0;
    for (int i = 1; i <= n; ++i) {
        BignumDblInt x = a[i], y = (i <= len_of(b) ? b[i] : 0u) + borrow;
        r[i] = static_cast<BignumInt>(x - y);
        borrow = x < y ? 1 : 0;
    }
    normalise(r);
    return r;
}

void bn_mul_words(const BignumInt* a, int alen, const BignumInt* b, int blen, BignumInt* out) {
    int al = limbs_for_words(alen), bl = limbs_for_words(blen);
    Limb* x = limbs_alloc(al + bl);
    Limb* y = limbs_alloc(bl);
    Limb* p = limbs_alloc(al + bl);
    words_to_limbs(a, alen, x, al);
    words_to_limbs(b, blen, y, bl);
    limbs_mul(x, al, y, bl, p);
    limbs_to_words(p, al + bl, out, alen + blen);
    limbs_free(p);
    limbs_free(y);
    limbs_free(x);
}

void bn_divmod_words(BignumInt* n, int nlen, const BignumInt* m, int mlen, BignumInt* quot) {
    while (mlen > 0 && m[mlen - 1] == 0)
        --mlen;
    if (quot && nlen >= mlen) std::memset(quot, 0, sizeof(BignumInt) * (nlen - mlen + 1));
    if (mlen == 0 || nlen < mlen) return;
    int nl = limbs_for_words(nlen), ml = limbs_for_words(mlen);
    Limb* u = limbs_alloc(nl);
    Limb* v = limbs_alloc(ml);
    Limb* q = limbs_alloc(nl - ml + 1);
    words_to_limbs(n, nlen, u, nl);
    words_to_limbs(m, mlen, v, ml);
    limbs_divmod(u, nl, v, ml, quot ? q : nullptr);
    limbs_to_words(u, nl, n, nlen);
    if (quot) limbs_to_words(q, nl - ml + 1, quot, nlen - mlen + 1);
    limbs_free(q);
    limbs_free(v);
    limbs_free(u);
}

bool bn_divmod(const BignumInt* a, const BignumInt* mod, bignum* rem, bignum* quot) {
    if (bn_is_zero(mod)) return false;
    int alen = len_of(a), mlen = len_of(mod);
    BignumInt* n = scratch(alen);
    std::memcpy(n, a + 1, sizeof(BignumInt) * alen);
    int qlen = alen >= mlen ? alen - mlen + 1 : 1;
    BignumInt* q = scratch(qlen);
    bn_divmod_words(n, alen, mod + 1, mlen, q);
    if (rem) *rem = from_words(n, alen);
    if (quot) *quot = from_words(q, qlen);
    secret_free(n);
    secret_free(q);
    return true;
}

bignum bn_mod(const BignumInt* a, const BignumInt* mod) {
    bignum r = nullptr;
    if (!bn_divmod(a, mod, &r, nullptr)) return bn_new(1);
    return r;
}

bignum bn_mul(const BignumInt* a, const BignumInt* b) {
    int n = len_of(a) + len_of(b);
    BignumInt* w = scratch(n);
    bn_mul_words(a + 1, len_of(a), b + 1, len_of(b), w);
    bignum r = from_words(w, n);
    secret_free(w);
    return r;
}

bignum bn_muladd(const BignumInt* a, const BignumInt* b, const BignumInt* c) {
    bignum p = bn_mul(a, b);
    bignum r = bn_add(p, c);
    bn_free(p);
    return r;
}

bignum bn_modmul(const BignumInt* a, const BignumInt* b, const BignumInt* mod) {
    bignum p = bn_mul(a, b);
    bignum r = bn_mod(p, mod);
    bn_free(p);
    return r;
}

bignum bn_modpow(const BignumInt* base, const BignumInt* exp, const BignumInt* mod) {
    if (bn_is_zero(mod)) return bn_new(1);
    int mlen = len_of(mod);
    while (mlen > 1 && mod[mlen] == 0)
        --mlen;
    int ml = limbs_for_words(mlen), el = limbs_for_words(len_of(exp));
    Limb* m = limbs_alloc(ml);
    Limb* b = limbs_alloc(ml);
    Limb* e = limbs_alloc(el);
    Limb* r = limbs_alloc(ml);
    words_to_limbs(mod + 1, mlen, m, ml);
    {
        bignum reduced = bn_mod(base, mod);
        words_to_limbs(reduced + 1, len_of(reduced), b, ml);
        bn_free(reduced);
    }
    words_to_limbs(exp + 1, len_of(exp), e, el);
    limbs_modpow(b, e, el, m, ml, r);
    BignumInt* w = scratch(mlen);
    limbs_to_words(r, ml, w, mlen);
    bignum out = from_words(w, mlen);
    secret_free(w);
    for (Limb* l : {r, e, b, m})
        limbs_free(l);
    return out;
}

bignum bn_modinv(const BignumInt* a, const BignumInt* mod) {
    if (bn_is_zero(mod)) return nullptr;
    int n = limbs_for_words(len_of(mod));
    Limb* m = limbs_alloc(n);
    words_to_limbs(mod + 1, len_of(mod), m, n);
    while (m[n - 1] == 0)
        --n; // mod is not zero
    bignum reduced = bn_mod(a, mod);
    Limb* x = limbs_alloc(n);
    words_to_limbs(reduced + 1, len_of(reduced), x, n);
    bn_free(reduced);
    Limb* inv = limbs_alloc(n);
    bignum result = nullptr;
    if (limbs_modinv(x, m, n, inv)) {
        BignumInt* w = scratch(n * LIMB_WORDS);
        limbs_to_words(inv, n, w, n * LIMB_WORDS);
        result = from_words(w, n * LIMB_WORDS);
        secret_free(w);
    }
    limbs_free(inv);
    limbs_free(x);
    limbs_free(m);
    return result;
}

int bn_read_ssh1(const unsigned char* data, int length, bignum* out) {
    if (length < 2) return -1;
    int bits = (data[0] << 8) | data[1];
    int bytes = (bits + 7) / 8;
    if (length < 2 + bytes) return -1;
    if (out) *out = bn_from_bytes(data + 2, bytes);
    return 2 + bytes;
}

int bn_ssh1_size(const BignumInt* b) {
    return 2 + (bn_bitcount(b) + 7) / 8;
}

int bn_write_ssh1(unsigned char* out, const BignumInt* b) {
    int bits = bn_bitcount(b);
    int bytes = (bits + 7) / 8;
    out[0] = static_cast<unsigned char>(bits >> 8);
    out[1] = static_cast<unsigned char>(bits);
    bn_to_bytes(b, out + 2, bytes);
    return 2 + bytes;
}

void bn_to_bytes(const BignumInt* b, unsigned char* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(bn_byte(b, n - 1 - i));
}

char* bn_to_hex(const BignumInt* b) {
    static const char digits[] = "0123456789abcdef";
    int nibbles = (bn_bitcount(b) + 3) / 4;
    if (nibbles == 0) nibbles = 1;
    char* s = static_cast<char*>(checked_calloc(nibbles + 1, 1));
    for (int i = 0; i < nibbles; ++i) {
        int nib = nibbles - 1 - i;
        s[i] = digits[(bn_byte(b, nib / 2) >> (4 * (nib % 2))) & 15];
    }
    return s;
}
