#include "ssh/crypto/bignum_limbs.h"

#include "ssh/base/memory.h"

#include <cstring>

namespace {

using Wide = unsigned __int128;

Limb lo(Wide x) {
    return static_cast<Limb>(x);
}

Limb hi(Wide x) {
    return static_cast<Limb>(x >> 64);
}

// out (len limbs) = in << shift, the bits pushed out returned; 0 <= shift < 64.
Limb shift_left(const Limb* in, int len, int shift, Limb* out) {
    if (shift == 0) {
        std::memmove(out, in, sizeof(Limb) * len);
        return 0;
    }
    Limb carry = 0;
    for (int i = 0; i < len; ++i) {
        Limb x = in[i];
        out[i] = (x << shift) | carry;
        carry = x >> (64 - shift);
    }
    return carry;
}

// out (len limbs) = in (len + 1 limbs) >> shift.
void shift_right(const Limb* in, int len, int shift, Limb* out) {
    for (int i = 0; i < len; ++i)
        out[i] = shift ? (in[i] >> shift) | (in[i + 1] << (64 - shift)) : in[i];
}

// Knuth's algorithm D: u (ulen + 1 limbs) is reduced modulo v (vlen limbs,
// top bit set); the quotient limbs go to quot when wanted.
void reduce(Limb* u, int ulen, const Limb* v, int vlen, Limb* quot) {
    Limb vtop = v[vlen - 1], vnext = vlen > 1 ? v[vlen - 2] : 0;
    for (int j = ulen - vlen; j >= 0; --j) {
        Wide num = (Wide(u[j + vlen]) << 64) | u[j + vlen - 1];
        Wide qhat = num / vtop, rhat = num % vtop;
        Limb unext = vlen > 1 ? u[j + vlen - 2] : 0;
        while (hi(qhat) || qhat * vnext > ((rhat << 64) | unext)) {
            --qhat;
            rhat += vtop;
            if (hi(rhat)) break;
        }
        Limb q = lo(qhat);
        if (q) {
            Limb carry = 0, borrow = 0;
            for (int i = 0; i < vlen; ++i) {
                Wide p = Wide(q) * v[i] + carry;
                carry = hi(p);
                Limb x = u[i + j], d = x - lo(p);
                Limb b1 = x < lo(p);
                u[i + j] = d - borrow;
                borrow = b1 | (d < borrow);
            }
            Limb x = u[j + vlen];
            Wide top = Wide(x) - carry - borrow;
            u[j + vlen] = lo(top);
            if (hi(top)) {
                // q was one too large: add the divisor back.
                --q;
                Limb c = 0;
                for (int i = 0; i < vlen; ++i) {
                    Wide s = Wide(u[i + j]) + v[i] + c;
                    u[i + j] = lo(s);
                    c = hi(s);
                }
                u[j + vlen] += c;
            }
        }
        if (quot) quot[j] = q;
    }
}

int bitcount(const Limb* l, int n) {
    while (n > 0 && l[n - 1] == 0)
        --n;
    if (n == 0) return 0;
    return (n - 1) * 64 + (64 - __builtin_clzll(l[n - 1]));
}

bool bit(const Limb* l, int i) {
    return (l[i / 64] >> (i % 64)) & 1;
}

int window_bits(int ebits) {
    if (ebits > 671) return 6;
    if (ebits > 239) return 5;
    if (ebits > 79) return 4;
    if (ebits > 23) return 3;
    return 1;
}

// acc (n limbs) = base^exp in the multiplier's domain, one being the
// domain's unit; mul(x, y, out) may write over x or y. Left-to-right sliding
// window over the exponent with a table of the odd powers.
template <typename Mul>
void window_pow(const Limb* base, const Limb* one, const Limb* exp, int elen, int n, Mul& mul,
                Limb* acc) {
    int ebits = bitcount(exp, elen);
    std::memcpy(acc, one, sizeof(Limb) * n);
    if (ebits == 0) return;
    int w = window_bits(ebits);
    int entries = 1 << (w - 1);
    Limb* table = limbs_alloc(entries * n);
    std::memcpy(table, base, sizeof(Limb) * n);
    if (entries > 1) {
        Limb* square = limbs_alloc(n);
        mul(base, base, square);
        for (int k = 1; k < entries; ++k)
            mul(table + (k - 1) * n, square, table + k * n);
        limbs_free(square);
    }
    bool started = false;
    for (int i = ebits - 1; i >= 0;) {
        if (!bit(exp, i)) {
            if (started) mul(acc, acc, acc);
            --i;
            continue;
        }
        int low = i - w + 1 > 0 ? i - w + 1 : 0;
        while (!bit(exp, low))
            ++low;
        int value = 0;
        for (int k = i; k >= low; --k)
            value = (value << 1) | bit(exp, k);
        const Limb* entry = table + (value >> 1) * n;
        if (started) {
            for (int k = i; k >= low; --k)
                mul(acc, acc, acc);
            mul(acc, entry, acc);
        } else {
            std::memcpy(acc, entry, sizeof(Limb) * n);
            started = true;
        }
        i = low - 1;
    }
    limbs_free(table);
}

// out (2 n limbs) = a^2: the products below the diagonal once, doubled,
// then the squares of the limbs added.
void limbs_square(const Limb* a, int n, Limb* out) {
    std::memset(out, 0, sizeof(Limb) * 2 * n);
    for (int i = 0; i < n; ++i) {
        Limb ai = a[i], carry = 0;
        for (int j = i + 1; j < n; ++j) {
            Wide p = Wide(ai) * a[j] + out[i + j] + carry;
            out[i + j] = lo(p);
            carry = hi(p);
        }
        out[i + n] = carry;
    }
    Limb top = 0;
    for (int k = 0; k < 2 * n; ++k) {
        Limb x = out[k];
        out[k] = (x << 1) | top;
        top = x >> 63;
    }
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        Wide sq = Wide(a[i]) * a[i];
        Wide s = Wide(out[2 * i]) + lo(sq) + carry;
        out[2 * i] = lo(s);
        s = Wide(out[2 * i + 1]) + hi(sq) + hi(s);
        out[2 * i + 1] = lo(s);
        carry = hi(s);
    }
}

// Montgomery multiplication modulo an odd m with R = 2^(64 n): the product
// (a square costs about half) and then the reduction by R.
struct Montgomery {
    const Limb* m;
    int n;
    Limb n0; // -m^-1 mod 2^64
    Limb* t;

    Montgomery(const Limb* mod, int len) : m(mod), n(len), t(limbs_alloc(2 * len)) {
        Limb inv = m[0]; // right in its low 3 bits; each step doubles that
        for (int i = 0; i < 5; ++i)
            inv *= 2 - m[0] * inv;
        n0 = 0 - inv;
    }
    ~Montgomery() { limbs_free(t); }
    Montgomery(const Montgomery&) = delete;
    Montgomery& operator=(const Montgomery&) = delete;

    // out = a b / R mod m, for a, b < m.
    void operator()(const Limb* a, const Limb* b, Limb* out) {
        if (a == b)
            limbs_square(a, n, t);
        else
            limbs_mul(a, n, b, n, t);
        // Each step clears the lowest remaining limb by adding a multiple
        // of m; t / R then stays below 2m.
        Limb extra = 0;
        for (int i = 0; i < n; ++i) {
            Limb q = t[i] * n0, c = 0;
            for (int j = 0; j < n; ++j) {
                Wide p = Wide(q) * m[j] + t[i + j] + c;
                t[i + j] = lo(p);
                c = hi(p);
            }
            Wide s = Wide(t[i + n]) + c + extra;
            t[i + n] = lo(s);
            extra = hi(s);
        }
        const Limb* r = t + n;
        // Subtract m once when the result is m or more, choosing without a
        // branch.
        Limb borrow = 0;
        for (int j = 0; j < n; ++j) {
            Limb d = r[j] - m[j];
            Limb b1 = r[j] < m[j];
            out[j] = d - borrow;
            borrow = b1 | (d < borrow);
        }
        Limb keep = 0 - static_cast<Limb>(extra == 0 && borrow);
        for (int j = 0; j < n; ++j)
            out[j] = (r[j] & keep) | (out[j] & ~keep);
    }
};

// Multiplication followed by long division, for even moduli.
struct DivisionMul {
    const Limb* m;
    int n;
    Limb* product;

    DivisionMul(const Limb* mod, int len) : m(mod), n(len), product(limbs_alloc(2 * len)) {}
    ~DivisionMul() { limbs_free(product); }
    DivisionMul(const DivisionMul&) = delete;
    DivisionMul& operator=(const DivisionMul&) = delete;

    void operator()(const Limb* a, const Limb* b, Limb* out) {
        limbs_mul(a, n, b, n, product);
        limbs_divmod(product, 2 * n, m, n, nullptr);
        std::memcpy(out, product, sizeof(Limb) * n);
    }
};

// out (n limbs) = x 2^(64 shift_limbs) mod m, for x of xlen limbs.
void shifted_mod(const Limb* x, int xlen, int shift_limbs, const Limb* m, int n, Limb* out) {
    int len = xlen + shift_limbs;
    if (len < n) len = n;
    Limb* buf = limbs_alloc(len);
    std::memcpy(buf + shift_limbs, x, sizeof(Limb) * xlen);
    limbs_divmod(buf, len, m, n, nullptr);
    std::memcpy(out, buf, sizeof(Limb) * n);
    limbs_free(buf);
}

} // namespace

Limb* limbs_alloc(int count) {
    return static_cast<Limb*>(secret_alloc(sizeof(Limb) * (count > 0 ? count : 1)));
}

void limbs_free(Limb* l) {
    secret_free(l);
}

int limbs_for_words(int words) {
    return words > 0 ? (words + LIMB_WORDS - 1) / LIMB_WORDS : 1;
}

void words_to_limbs(const BignumInt* w, int words, Limb* out, int nlimbs) {
    std::memset(out, 0, sizeof(Limb) * nlimbs);
    for (int i = 0; i < words && i / LIMB_WORDS < nlimbs; ++i)
        out[i / LIMB_WORDS] |= Limb(w[i]) << (BIGNUM_INT_BITS * (i % LIMB_WORDS));
}

void limbs_to_words(const Limb* l, int nlimbs, BignumInt* out, int words) {
    for (int i = 0; i < words; ++i)
        out[i] =
            i / LIMB_WORDS < nlimbs
                ? static_cast<BignumInt>(l[i / LIMB_WORDS] >> (BIGNUM_INT_BITS * (i % LIMB_WORDS)))
                : 0;
}

void limbs_mul(const Limb* a, int alen, const Limb* b, int blen, Limb* out) {
    std::memset(out, 0, sizeof(Limb) * (alen + blen));
    for (int i = 0; i < alen; ++i) {
        Limb ai = a[i], carry = 0;
        if (!ai) continue;
        for (int j = 0; j < blen; ++j) {
            Wide p = Wide(ai) * b[j] + out[i + j] + carry;
            out[i + j] = lo(p);
            carry = hi(p);
        }
        out[i + blen] = carry;
    }
}

namespace {

// limbs_divmod with its work arrays given: v (mlen limbs), u (nlen + 1).
void divmod_in(Limb* n, int nlen, const Limb* m, int mlen, Limb* quot, Limb* v, Limb* u) {
    int shift = __builtin_clzll(m[mlen - 1]);
    shift_left(m, mlen, shift, v);
    u[nlen] = shift_left(n, nlen, shift, u);
    reduce(u, nlen, v, mlen, quot);
    std::memset(n, 0, sizeof(Limb) * nlen);
    shift_right(u, mlen, shift, n);
}

// The limbs of x (of n) up to its top non-zero one; 0 for zero.
int used_limbs(const Limb* x, int n) {
    while (n > 0 && x[n - 1] == 0)
        --n;
    return n;
}

// out = a - b (n limbs each, a >= b or wrapping round 2^(64 n)).
void sub_limbs(const Limb* a, const Limb* b, int n, Limb* out) {
    Limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        Limb x = a[i], d = x - b[i];
        Limb b1 = x < b[i];
        out[i] = d - borrow;
        borrow = b1 | (d < borrow);
    }
}

// out = a + b (n limbs each), the carry out of the top dropped.
void add_limbs(const Limb* a, const Limb* b, int n, Limb* out) {
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        Limb s = a[i] + b[i];
        Limb c1 = s < a[i];
        out[i] = s + carry;
        carry = c1 | (out[i] < s);
    }
}

bool less_limbs(const Limb* a, const Limb* b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

} // namespace

void limbs_divmod(Limb* n, int nlen, const Limb* m, int mlen, Limb* quot) {
    Limb* v = limbs_alloc(mlen);
    Limb* u = limbs_alloc(nlen + 1);
    divmod_in(n, nlen, m, mlen, quot, v, u);
    limbs_free(u);
    limbs_free(v);
}

bool limbs_modinv(const Limb* a, const Limb* m, int n, Limb* out) {
    // Extended Euclid with the coefficients kept as residues modulo m:
    // r0 = t0 a and r1 = t1 a (mod m) all the way, so when r1 reaches 0,
    // r0 is the gcd and t0 the inverse if that is 1. All work arrays are
    // taken at once: the steps allocate nothing.
    Limb* work = limbs_alloc(12 * n + 2);
    Limb *r0 = work, *r1 = r0 + n, *r2 = r1 + n, *t0 = r2 + n, *t1 = t0 + n, *t2 = t1 + n;
    Limb *q = t2 + n, *prod = q + n, *v = prod + 2 * n, *u = v + n; // u: 2 n + 2
    std::memcpy(r0, m, sizeof(Limb) * n);
    std::memcpy(r1, a, sizeof(Limb) * n);
    t1[0] = 1;
    for (int len1 = used_limbs(r1, n); len1 > 0; len1 = used_limbs(r1, n)) {
        // r2 = r0 mod r1, q = r0 / r1; r0 > r1, so r0 has at least len1 limbs.
        int len0 = used_limbs(r0, n);
        std::memcpy(r2, r0, sizeof(Limb) * n);
        divmod_in(r2, len0, r1, len1, q, v, u);
        // t2 = t0 - q t1 (mod m).
        int qlen = len0 - len1 + 1;
        limbs_mul(q, qlen, t1, n, prod);
        divmod_in(prod, qlen + n, m, n, nullptr, v, u);
        bool wraps = less_limbs(t0, prod, n);
        sub_limbs(t0, prod, n, t2);
        if (wraps) add_limbs(t2, m, n, t2);
        Limb* r = r0;
        r0 = r1, r1 = r2, r2 = r;
        Limb* t = t0;
        t0 = t1, t1 = t2, t2 = t;
    }
    bool invertible = used_limbs(r0, n) == 1 && r0[0] == 1;
    if (invertible) std::memcpy(out, t0, sizeof(Limb) * n);
    limbs_free(work);
    return invertible;
}

void limbs_modpow(const Limb* base, const Limb* exp, int elen, const Limb* m, int mlen, Limb* r) {
    Limb* one = limbs_alloc(mlen);
    Limb unit = 1;
    shifted_mod(&unit, 1, 0, m, mlen, one); // 0 when m is 1
    if (m[0] & 1) {
        Montgomery mont(m, mlen);
        Limb* b = limbs_alloc(mlen);
        Limb* rone = limbs_alloc(mlen);
        shifted_mod(base, mlen, mlen, m, mlen, b);
        shifted_mod(&unit, 1, mlen, m, mlen, rone);
        window_pow(b, rone, exp, elen, mlen, mont, r);
        // Out of the Montgomery domain: r / R, fully reduced.
        std::memset(b, 0, sizeof(Limb) * mlen);
        b[0] = 1;
        mont(r, b, r);
        limbs_free(rone);
        limbs_free(b);
    } else {
        DivisionMul mul(m, mlen);
        window_pow(base, one, exp, elen, mlen, mul, r);
    }
    limbs_free(one);
}
