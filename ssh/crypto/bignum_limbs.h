// The arithmetic under the big numbers: arrays of 64-bit limbs, least
// significant first, with 128-bit products. The 16-bit word arrays of
// bignum.h are packed into limbs on the way in and unpacked on the way out,
// so the stored form of a number never changes.
#pragma once

#include "ssh/crypto/bignum.h"

#include <cstdint>

using Limb = uint64_t;
constexpr int LIMB_WORDS = 4; // 16-bit words per limb

// A cleared limb array, wiped when released with limbs_free.
Limb* limbs_alloc(int count);
void limbs_free(Limb* l);

int limbs_for_words(int words);
// out (nlimbs limbs) = the words, zero-padded.
void words_to_limbs(const BignumInt* w, int words, Limb* out, int nlimbs);
// out (words words) = the limbs' low words.
void limbs_to_words(const Limb* l, int nlimbs, BignumInt* out, int words);

// out (alen + blen limbs) = a x b.
void limbs_mul(const Limb* a, int alen, const Limb* b, int blen, Limb* out);
// n (nlen limbs) becomes n mod m; quot (nlen - mlen + 1 limbs) gets the
// quotient when given. m's top limb is non-zero and nlen >= mlen.
void limbs_divmod(Limb* n, int nlen, const Limb* m, int mlen, Limb* quot);
// r (mlen limbs) = base^exp mod m, for base < m (mlen limbs) and m's top
// limb non-zero. Odd moduli use Montgomery multiplication, even ones long
// division; both scan the exponent with a sliding window.
void limbs_modpow(const Limb* base, const Limb* exp, int elen, const Limb* m, int mlen, Limb* r);
// out (n limbs) = the inverse of a modulo m, for a < m (both n limbs) and m's
// top limb non-zero; false, out unset, when gcd(a, m) is not 1. The inverse
// of anything modulo 1 is 0.
bool limbs_modinv(const Limb* a, const Limb* m, int n, Limb* out);
