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
        unsigned char buf[1024];
        int n = (bn_bitcount(x) + 7) / 8;
        bn_to_bytes(x, buf, n);
        BN_bin2bn(buf, n, b);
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
