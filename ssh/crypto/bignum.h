// Multiple-precision integers of the SSH client: arrays of 16-bit words,
// element 0 the count of value words, value words least significant first.
// Every result is a new number that the caller frees with bn_free, which
// wipes it.
#pragma once

#include <cstdint>

using BignumInt = uint16_t;
using BignumDblInt = uint32_t;
constexpr int BIGNUM_INT_BITS = 16;
using bignum = BignumInt*;

bignum bn_new(int words);
void bn_free(bignum b);
bignum bn_copy(const BignumInt* b);
bignum bn_from_int(uint32_t v);
bignum bn_from_bytes(const unsigned char* data, int length);

int bn_bitcount(const BignumInt* b);
int bn_byte(const BignumInt* b, int n);
bignum bn_set_bit(bignum b, int n, int value); // in place when it fits, else a new number
int bn_cmp(const BignumInt* a, const BignumInt* b);
bool bn_is_zero(const BignumInt* b);
bignum bn_shr1(const BignumInt* b);
void bn_decrement(bignum b);

bignum bn_add(const BignumInt* a, const BignumInt* b);
bignum bn_sub(const BignumInt* a, const BignumInt* b); // a >= b
bignum bn_mul(const BignumInt* a, const BignumInt* b);
bignum bn_muladd(const BignumInt* a, const BignumInt* b, const BignumInt* c);
// Remainder and quotient (either may be none); fails (returns false) for a
// zero modulus.
bool bn_divmod(const BignumInt* a, const BignumInt* mod, bignum* rem, bignum* quot);
bignum bn_mod(const BignumInt* a, const BignumInt* mod);
bignum bn_modmul(const BignumInt* a, const BignumInt* b, const BignumInt* mod);
bignum bn_modpow(const BignumInt* base, const BignumInt* exp, const BignumInt* mod);
// Inverse of a modulo mod, or none when there is none (gcd not 1, or a = 0).
bignum bn_modinv(const BignumInt* a, const BignumInt* mod);

// Word-array primitives (little-endian words, lengths in words).
void bn_mul_words(const BignumInt* a, int alen, const BignumInt* b, int blen, BignumInt* out);
// n becomes n mod m; quot (nlen - mlen + 1 words) gets the quotient when given.
void bn_divmod_words(BignumInt* n, int nlen, const BignumInt* m, int mlen, BignumInt* quot);

// SSH-1 integer: 16-bit bit count, then big-endian bytes.
int bn_read_ssh1(const unsigned char* data, int length, bignum* out);
int bn_ssh1_size(const BignumInt* b);
int bn_write_ssh1(unsigned char* out, const BignumInt* b);
// Big-endian bytes of the value in exactly n bytes (cut or zero-padded).
void bn_to_bytes(const BignumInt* b, unsigned char* out, int n);
// Lower-case hexadecimal, no leading zeros, at least one digit.
char* bn_to_hex(const BignumInt* b);
