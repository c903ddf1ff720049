// Big numbers against OpenSSL's BN on random operands.
#include "ssh/crypto/bignum.h"
#include "ssh/crypto/tests/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>

namespace {

struct Bn {
    BIGNUM* b = BN_new();
    Bn() = default;
    explicit Bn(const BignumInt* x) {
        int n = (bn_bitcount(x) + 7) / 8;
        Bytes buf(static_cast<size_t>(n) + 1);
        bn_to_bytes(x, buf.data(), n);
        BN_bin2bn(buf.data(), n, b);
    }
    ~Bn() { BN_free(b); }
    Bn(const Bn&) = delete;
    std::string Hex() const {
        char* h = BN_bn2hex(b);
        std::string s(h);
        OPENSSL_free(h);
        for (auto& c : s)
            c = static_cast<char>(std::tolower(c));
        size_t nz = s.find_first_not_of('0');
        return nz == std::string::npos ? "0" : s.substr(nz);
    }
};

std::string Hex(const BignumInt* x) {
    char* h = bn_to_hex(x);
    std::string s(h);
    std::free(h);
    return s;
}

bignum Random(int bits, bool odd = false) {
    int bytes = (bits + 7) / 8;
    Bytes b(bytes);
    RAND_bytes(b.data(), bytes);
    if (bits % 8) b[0] &= static_cast<unsigned char>((1 << (bits % 8)) - 1);
    if (odd) b[bytes - 1] |= 1;
    return bn_from_bytes(b.data(), bytes);
}

// Operand sizes that cross word boundaries and the sizes the client uses.
const int kSizes[] = {1, 15, 16, 17, 31, 33, 64, 100, 160, 255, 512, 1023, 1024, 2048};

} // namespace

TEST(Bignum, ArithmeticMatchesOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    for (int abits : kSizes)
        for (int bbits : kSizes) {
            bignum a = Random(abits), b = Random(bbits), c = Random(bbits);
            if (bn_is_zero(b)) b = bn_set_bit(b, 0, 1);
            Bn A(a), B(b), C(c), r;
            bignum x = bn_mul(a, b);
            BN_mul(r.b, A.b, B.b, ctx);
            EXPECT_EQ(Hex(x), r.Hex()) << "mul " << abits << " " << bbits;
            bn_free(x);
            x = bn_muladd(a, b, c);
            BN_add(r.b, r.b, C.b);
            EXPECT_EQ(Hex(x), r.Hex()) << "muladd";
            bn_free(x);
            x = bn_add(a, b);
            BN_add(r.b, A.b, B.b);
            EXPECT_EQ(Hex(x), r.Hex()) << "add";
            bn_free(x);
            bignum rem = nullptr, quot = nullptr;
            ASSERT_TRUE(bn_divmod(a, b, &rem, &quot));
            Bn q, m;
            BN_div(q.b, m.b, A.b, B.b, ctx);
            EXPECT_EQ(Hex(rem), m.Hex()) << "mod " << abits << " " << bbits;
            EXPECT_EQ(Hex(quot), q.Hex()) << "div " << abits << " " << bbits;
            bn_free(rem);
            bn_free(quot);
            if (bn_cmp(a, b) >= 0) {
                x = bn_sub(a, b);
                BN_sub(r.b, A.b, B.b);
                EXPECT_EQ(Hex(x), r.Hex()) << "sub";
                bn_free(x);
            }
            EXPECT_EQ(bn_cmp(a, b), BN_cmp(A.b, B.b));
            x = bn_modmul(a, c, b);
            BN_mod_mul(r.b, A.b, C.b, B.b, ctx);
            EXPECT_EQ(Hex(x), r.Hex()) << "modmul";
            bn_free(x);
            bn_free(a);
            bn_free(b);
            bn_free(c);
        }
    BN_CTX_free(ctx);
}

TEST(Bignum, ModpowAndModinvMatchOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    for (int bits : {16, 17, 64, 160, 512, 1024, 2048}) {
        for (int round = 0; round < (bits > 1024 ? 2 : 6); ++round) {
            bignum m = Random(bits, true), base = Random(bits + 5), e = Random(bits);
            Bn M(m), B(base), E(e), r;
            bignum x = bn_modpow(base, e, m);
            BN_mod_exp(r.b, B.b, E.b, M.b, ctx);
            EXPECT_EQ(Hex(x), r.Hex()) << "modpow " << bits;
            bn_free(x);
            bignum inv = bn_modinv(base, m);
            BIGNUM* expect = BN_mod_inverse(nullptr, B.b, M.b, ctx);
            if (expect) {
                ASSERT_NE(inv, nullptr);
                Bn I;
                BN_copy(I.b, expect);
                EXPECT_EQ(Hex(inv), I.Hex()) << "modinv " << bits;
                BN_free(expect);
            } else {
                EXPECT_EQ(inv, nullptr);
                ERR_clear_error();
            }
            bn_free(inv);
            bn_free(m);
            bn_free(base);
            bn_free(e);
        }
    }
    // An even modulus: modpow still right; 2 has no inverse, 0 never has one.
    bignum m = bn_from_int(1000), two = bn_from_int(2), zero = bn_new(1), ten = bn_from_int(10);
    EXPECT_EQ(bn_modinv(two, m), nullptr);
    EXPECT_EQ(bn_modinv(zero, m), nullptr);
    bignum p = bn_modpow(two, ten, m);
    EXPECT_EQ(Hex(p), "18"); // 1024 mod 1000 = 24
    bignum three = bn_from_int(3), seven = bn_from_int(7), i3 = bn_modinv(three, seven);
    EXPECT_EQ(Hex(i3), "5");
    for (bignum b : {m, two, zero, ten, p, three, seven, i3})
        bn_free(b);
    BN_CTX_free(ctx);
}

// The inverse at its edges: a modulus of 1, an input above the modulus, a
// common factor with an odd modulus, a modulus stored with zero top words,
// one across a limb boundary.
TEST(Bignum, ModinvEdges) {
    auto number = [](uint32_t low, int topBit) {
        bignum b = bn_from_int(low);
        return topBit ? bn_set_bit(b, topBit, 1) : b;
    };
    struct Case {
        uint32_t a;
        uint32_t m;
        int mTopBit;         // a bit set above m's low 32, or 0
        const char* inverse; // none: no inverse
    } cases[] = {
        {5, 1, 0, "0"},
        {10, 7, 0, "5"},
        {6, 9, 0, nullptr},
        {14, 7, 0, nullptr},
        {2, 13, 64, "8000000000000007"},          // (2^64 + 14) / 2
        {3, 1, 100, "5555555555555555555555556"}, // (2^100 + 2) / 3
    };
    for (const Case& c : cases) {
        bignum a = bn_from_int(c.a), m = number(c.m, c.mTopBit);
        bignum inv = bn_modinv(a, m);
        if (!c.inverse) {
            EXPECT_EQ(inv, nullptr) << c.a << " mod " << c.m;
        } else {
            ASSERT_NE(inv, nullptr) << c.a << " mod " << c.m;
            EXPECT_EQ(Hex(inv), c.inverse) << c.a << " mod " << c.m;
        }
        bn_free(inv);
        bn_free(a);
        bn_free(m);
    }
    // 7 held in eight words (two limbs), the top seven zero.
    bignum wide = bn_new(8), three = bn_from_int(3);
    wide[1] = 7;
    bignum inv = bn_modinv(three, wide);
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(Hex(inv), "5");
    for (bignum b : {wide, three, inv})
        bn_free(b);
}

TEST(Bignum, BitsBytesAndSsh1Form) {
    bignum a = bn_from_bytes(FromHex("00012345").data(), 4);
    EXPECT_EQ(a[0], 2); // normalised
    EXPECT_EQ(bn_bitcount(a), 17);
    EXPECT_EQ(bn_byte(a, 0), 0x45);
    EXPECT_EQ(bn_byte(a, 2), 0x01);
    EXPECT_EQ(bn_byte(a, 9), 0);
    unsigned char buf[16];
    EXPECT_EQ(bn_ssh1_size(a), 5);
    EXPECT_EQ(bn_write_ssh1(buf, a), 5);
    EXPECT_EQ(ToHex(buf, 5), "0011012345");
    bignum b = nullptr;
    EXPECT_EQ(bn_read_ssh1(buf, 5, &b), 5);
    EXPECT_EQ(bn_cmp(a, b), 0);
    EXPECT_EQ(bn_read_ssh1(buf, 4, nullptr), -1);
    bignum s = bn_shr1(a);
    EXPECT_EQ(Hex(s), "91a2");
    a = bn_set_bit(a, 40, 1);
    EXPECT_EQ(Hex(a), "10000012345");
    a = bn_set_bit(a, 40, 0);
    bn_decrement(a);
    EXPECT_EQ(Hex(a), "12344");
    bignum z = bn_from_int(0x10000);
    bn_decrement(z);
    EXPECT_EQ(Hex(z), "ffff");
    EXPECT_EQ(z[0], 1);
    for (bignum x : {a, b, s, z})
        bn_free(x);
}

namespace {

// Operands of an exact bit length in the shapes that stress carries,
// borrows and quotient estimates: random, all ones, the top bit alone, the
// top and bottom bits, and alternating all-ones and zero words.
enum class Shape { kRandom, kOnes, kTop, kTopAndOne, kStripes };

bignum Shaped(int bits, Shape shape) {
    bignum x = bn_new(1);
    switch (shape) {
    case Shape::kRandom:
        bn_free(x);
        x = Random(bits);
        break;
    case Shape::kOnes:
        for (int i = 0; i < bits; ++i)
            x = bn_set_bit(x, i, 1);
        break;
    case Shape::kTopAndOne:
        x = bn_set_bit(x, 0, 1);
        break;
    case Shape::kStripes:
        for (int i = 0; i < bits; ++i)
            x = bn_set_bit(x, i, (i / 16) % 2 == 0);
        break;
    case Shape::kTop:
        break;
    }
    if (bits > 0) x = bn_set_bit(x, bits - 1, 1);
    return x;
}

const Shape kShapes[] = {Shape::kRandom, Shape::kOnes, Shape::kTop, Shape::kTopAndOne,
                         Shape::kStripes};

// Moduli around the 64-bit limb boundaries and the client's sizes.
const int kModBits[] = {2,   16,  63,  64,   65,   127,  128,  129,
                        192, 255, 320, 1024, 1025, 2048, 3072, 4096};

bignum MinusOne(const BignumInt* m) {
    bignum x = bn_copy(m);
    bn_decrement(x);
    return x;
}

} // namespace

TEST(Bignum, ModpowMatchesOpenSslForOddAndEvenModuliAndEdgeValues) {
    BN_CTX* ctx = BN_CTX_new();
    for (int mbits : kModBits)
        for (Shape shape : kShapes)
            for (bool odd : {true, false}) {
                bignum m = Shaped(mbits, shape);
                m = bn_set_bit(m, 0, odd ? 1 : 0);
                if (bn_bitcount(m) < 2) {
                    bn_free(m);
                    continue;
                }
                int ebits = mbits > 1024 ? mbits / 8 : mbits;
                bignum bases[] = {bn_new(1), bn_from_int(1), MinusOne(m), Random(mbits),
                                  Random(mbits + 70)};
                bignum exps[] = {bn_new(1),
                                 bn_from_int(1),
                                 bn_from_int(2),
                                 bn_from_int(65537),
                                 Shaped(ebits, Shape::kRandom),
                                 Shaped(ebits, Shape::kOnes),
                                 MinusOne(m)};
                Bn M(m);
                for (bignum base : bases)
                    for (bignum e : exps) {
                        if (mbits > 1024 && bn_bitcount(e) > ebits) continue; // keep it quick
                        Bn B(base), E(e), r;
                        ASSERT_EQ(BN_mod_exp(r.b, B.b, E.b, M.b, ctx), 1);
                        bignum x = bn_modpow(base, e, m);
                        EXPECT_EQ(Hex(x), r.Hex()) << "modpow mod " << Hex(m) << " base "
                                                   << Hex(base) << " exp " << Hex(e);
                        EXPECT_EQ(x[0] == 1 || x[x[0]] != 0, true) << "result not normalised";
                        bn_free(x);
                    }
                for (bignum b : bases)
                    bn_free(b);
                for (bignum b : exps)
                    bn_free(b);
                bn_free(m);
            }
    // The modulus 1 gives 0 even for exponent 0.
    bignum one = bn_from_int(1), zero = bn_new(1), five = bn_from_int(5);
    bignum r = bn_modpow(five, zero, one);
    EXPECT_EQ(Hex(r), "0");
    bn_free(r);
    r = bn_modpow(zero, zero, five);
    EXPECT_EQ(Hex(r), "1");
    for (bignum b : {r, one, zero, five})
        bn_free(b);
    BN_CTX_free(ctx);
}

TEST(Bignum, DivisionAndProductMatchOpenSslOnShapedOperands) {
    BN_CTX* ctx = BN_CTX_new();
    const int sizes[] = {1, 63, 64, 65, 128, 129, 191, 256, 1000, 2048, 4096, 8200};
    for (int abits : sizes)
        for (int bbits : sizes)
            for (Shape sa : kShapes)
                for (Shape sb : kShapes) {
                    bignum a = Shaped(abits, sa), b = Shaped(bbits, sb);
                    Bn A(a), B(b), q, m, p;
                    bignum rem = nullptr, quot = nullptr;
                    ASSERT_TRUE(bn_divmod(a, b, &rem, &quot));
                    BN_div(q.b, m.b, A.b, B.b, ctx);
                    EXPECT_EQ(Hex(rem), m.Hex()) << "mod " << Hex(a) << " / " << Hex(b);
                    EXPECT_EQ(Hex(quot), q.Hex()) << "div " << Hex(a) << " / " << Hex(b);
                    bignum x = bn_mul(a, b);
                    BN_mul(p.b, A.b, B.b, ctx);
                    EXPECT_EQ(Hex(x), p.Hex()) << "mul";
                    for (bignum y : {a, b, rem, quot, x})
                        bn_free(y);
                }
    BN_CTX_free(ctx);
}

TEST(Bignum, DivisionCorrectsAQuotientDigitOneTooLarge) {
    // Dividends whose estimated quotient limb is one too large, so that the
    // divisor is added back; the first is the classic case at 64-bit limbs.
    struct Case {
        const char* n;
        const char* d;
    } cases[] = {
        {"7fffffffffffffff800000000000000000000000000000000000000000000000",
         "800000000000000000000000000000000000000000000001"},
        {"800000000000000000000000000000000000000000000000fffffffffffffffe",
         "80000000000000000000000000000000ffffffffffffffff"},
        {"fffffffffffffffe00000000000000018000000000000000fffffffffffffffffffffffffffffffe",
         "fffffffffffffffe0000000000000001fffffffffffffffe"},
        // A divisor whose top limb is shifted before the division.
        {"8000000000000000ffffffffffffffff00000000000000018000000000000000ffffffffffffffff",
         "010000000000000001ffffffffffffffff"},
    };
    BN_CTX* ctx = BN_CTX_new();
    for (const Case& c : cases) {
        Bytes nb = FromHex(c.n), db = FromHex(c.d);
        bignum n = bn_from_bytes(nb.data(), static_cast<int>(nb.size()));
        bignum d = bn_from_bytes(db.data(), static_cast<int>(db.size()));
        Bn N(n), D(d), q, r;
        BN_div(q.b, r.b, N.b, D.b, ctx);
        bignum rem = nullptr, quot = nullptr;
        ASSERT_TRUE(bn_divmod(n, d, &rem, &quot));
        EXPECT_EQ(Hex(rem), r.Hex()) << c.n;
        EXPECT_EQ(Hex(quot), q.Hex()) << c.n;
        for (bignum y : {n, d, rem, quot})
            bn_free(y);
    }
    BN_CTX_free(ctx);
}

TEST(Bignum, WordPrimitivesKeepTheirLengths) {
    // A divisor with leading zero words and a dividend shorter than it.
    BignumInt n[3] = {0x1234, 0x5678, 0x0001}, m[4] = {0x0007, 0x0000, 0x0000, 0x0000};
    BignumInt quot[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    bn_divmod_words(n, 3, m, 4, quot);
    // 0x000156781234 = 7 x 0x30EC94E2 + 6
    EXPECT_EQ(n[0], 6);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 0);
    EXPECT_EQ(quot[0], 0x94E2);
    EXPECT_EQ(quot[1], 0x30EC);
    EXPECT_EQ(quot[2], 0x0000);
    BignumInt shortn[1] = {0x0042}, big[2] = {0x0001, 0x0001}, q2[1] = {0x5555};
    bn_divmod_words(shortn, 1, big, 2, q2);
    EXPECT_EQ(shortn[0], 0x0042);
    EXPECT_EQ(q2[0], 0x5555);
    // Products fill exactly alen + blen words, odd counts included.
    BignumInt a[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, b[1] = {0xFFFF}, out[7];
    out[6] = 0xBEEF;
    bn_mul_words(a, 5, b, 1, out);
    const BignumInt want[6] = {0x0001, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(out[6], 0xBEEF);
}
