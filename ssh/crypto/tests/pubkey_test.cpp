// Diffie-Hellman, DSA and RSA against OpenSSL and OpenSSH's ssh-keygen.
#include "ssh/crypto/tests/key_tools.h"

#include "ce/testing/fresh_device.h"
#include "ssh/crypto/blob.h"
#include "ssh/crypto/dh.h"
#include "ssh/crypto/keys.h"

#include <gtest/gtest.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace {

struct KeyDir {
    ce::testing::FreshDevice dev;
    std::string dir = dev.Root().string();
    std::string Path(const char* name) const { return dir + "/" + name; }
};

// Our RSA key from a PEM private key, with p > q as the client requires.
rsa_key* LoadRsa(const std::string& pem) {
    FILE* f = fopen(pem.c_str(), "r");
    if (!f) return nullptr;
    RSA* r = PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!r) return nullptr;
    const BIGNUM *n, *e, *d, *p, *q;
    RSA_get0_key(r, &n, &e, &d);
    RSA_get0_factors(r, &p, &q);
    if (BN_cmp(p, q) < 0) std::swap(p, q);
    auto* k = static_cast<rsa_key*>(calloc(1, sizeof(rsa_key)));
    k->modulus = FromBn(n);
    k->exponent = FromBn(e);
    k->private_exponent = FromBn(d);
    k->p = FromBn(p);
    k->q = FromBn(q);
    k->iqmp = bn_modinv(k->q, k->p);
    k->bits = bn_bitcount(k->modulus);
    k->bytes = (k->bits + 7) / 8;
    RSA_free(r);
    return k;
}

DSA* ReadDsa(const std::string& pem) {
    FILE* f = fopen(pem.c_str(), "r");
    if (!f) return nullptr;
    DSA* d = PEM_read_DSAPrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return d;
}

dss_key* LoadDss(DSA* d) {
    const BIGNUM *p, *q, *g, *y, *x;
    DSA_get0_pqg(d, &p, &q, &g);
    DSA_get0_key(d, &y, &x);
    auto* k = static_cast<dss_key*>(calloc(1, sizeof(dss_key)));
    k->p = FromBn(p);
    k->q = FromBn(q);
    k->g = FromBn(g);
    k->y = FromBn(y);
    k->x = FromBn(x);
    return k;
}

} // namespace

TEST(DiffieHellman, AgreesWithOpenSslOnTheRfc5114Groups) {
    ce::testing::FreshDevice dev; // the random pool keeps its seed on the device
    for (DH* (*group)() : {DH_get_1024_160, DH_get_2048_224, DH_get_2048_256}) {
        DH* peer = group();
        ASSERT_TRUE(DH_generate_key(peer));
        const BIGNUM *p, *g, *pub;
        DH_get0_pqg(peer, &p, nullptr, &g);
        DH_get0_key(peer, &pub, nullptr);
        dh_ctx* ctx = dh_group_prepare(FromBn(p), FromBn(g));
        bignum e = dh_make_e(ctx, 0);
        // e = g^x mod p, as OpenSSL computes it.
        BN_CTX* bnc = BN_CTX_new();
        BIGNUM *x = BN_new(), *expect = BN_new();
        Bytes xb((bn_bitcount(ctx->x) + 7) / 8);
        bn_to_bytes(ctx->x, xb.data(), static_cast<int>(xb.size()));
        BN_bin2bn(xb.data(), static_cast<int>(xb.size()), x);
        BN_mod_exp(expect, g, x, p, bnc);
        bignum want = FromBn(expect);
        EXPECT_EQ(bn_cmp(e, want), 0);
        // The shared secret both ways.
        bignum f = FromBn(pub);
        bignum K = dh_find_K(ctx, f);
        ASSERT_NE(K, nullptr);
        Bytes eb((bn_bitcount(e) + 7) / 8);
        bn_to_bytes(e, eb.data(), static_cast<int>(eb.size()));
        BIGNUM* ebn = BN_bin2bn(eb.data(), static_cast<int>(eb.size()), nullptr);
        Bytes secret(DH_size(peer));
        int n = DH_compute_key(secret.data(), ebn, peer);
        ASSERT_GT(n, 0);
        bignum theirs = bn_from_bytes(secret.data(), n);
        EXPECT_EQ(bn_cmp(K, theirs), 0);
        // A peer value of 1 or p - 1 gives no secret.
        bignum one = bn_from_int(1);
        EXPECT_EQ(dh_find_K(ctx, one), nullptr);
        for (bignum b : {e, want, f, K, theirs, one})
            bn_free(b);
        BN_free(x);
        BN_free(expect);
        BN_free(ebn);
        BN_CTX_free(bnc);
        dh_free(ctx);
        DH_free(peer);
    }
}

TEST(DiffieHellman, ExponentSizeAndMask) {
    ce::testing::FreshDevice dev; // the random pool keeps its seed on the device
    DH* grp = DH_get_2048_256();
    const BIGNUM *p, *g;
    DH_get0_pqg(grp, &p, nullptr, &g);
    dh_ctx* ctx = dh_group_prepare(FromBn(p), FromBn(g));
    EXPECT_EQ(bn_bitcount(ctx->qmask), bn_bitcount(ctx->q));
    bignum e = dh_make_e(ctx, 256);
    EXPECT_EQ(bn_bitcount(ctx->x), 257); // bit 256 set, bits below random
    bn_free(e);
    dh_free(ctx);
    DH_free(grp);
}

TEST(Rsa, SignaturesAreThoseOfOpenSslAndBlobsThoseOfSshKeygen) {
    KeyDir kd;
    std::string data = kd.Path("data");
    WriteHostFile(data, "the data that gets signed\n");
    for (int bits : {1023, 2048}) {
        std::string key = kd.Path(("rsa" + std::to_string(bits)).c_str());
        ASSERT_EQ(Shell("openssl genrsa -traditional -out " + key + " " + std::to_string(bits)), 0);
        Shell("chmod 600 " + key);
        rsa_key* k = LoadRsa(key);
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(rsa_verify(k));

        std::string msg = ReadHostFile(data);
        int siglen = 0;
        unsigned char* sig = rsa2_sign(k, msg.data(), static_cast<int>(msg.size()), &siglen);
        ASSERT_NE(sig, nullptr);
        // Blob: string "ssh-rsa", string of the minimal signature bytes.
        const unsigned char* p = sig;
        int len = siglen, n;
        blob_get_str(&p, &len, &n);
        const unsigned char* s = blob_get_str(&p, &len, &n);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(n == k->bytes || s[0] != 0);
        std::string ours = std::string(2 * (k->bytes - n), '0') + ToHex(s, n);
        EXPECT_EQ(ours, Capture("openssl dgst -sha1 -sign " + key + " " + data +
                                " | od -An -v -tx1 | tr -d ' \\n'"))
            << bits;
        EXPECT_EQ(rsa2_verify_signature(k, reinterpret_cast<char*>(sig), siglen, msg.data(),
                                        static_cast<int>(msg.size())),
                  1);
        msg[0] ^= 1;
        EXPECT_EQ(rsa2_verify_signature(k, reinterpret_cast<char*>(sig), siglen, msg.data(),
                                        static_cast<int>(msg.size())),
                  0);
        std::free(sig);

        int bloblen = 0;
        unsigned char* blob = rsa2_public_blob(k, &bloblen);
        // ssh-keygen refuses keys below 1024 bits.
        if (bits >= 1024) {
            Bytes expect = PublicLineBlob(Capture("ssh-keygen -y -f " + key));
            EXPECT_EQ(ToHex(blob, bloblen), ToHex(expect)) << bits;
        }
        EXPECT_EQ(rsa2_public_key_bits(blob, bloblen), bits);
        // A key made from its blobs passes the check and fingerprints as ssh-keygen does.
        int privlen = 0;
        unsigned char* priv = rsa2_private_blob(k, &privlen);
        auto* again = static_cast<rsa_key*>(rsa2_create_key(blob, bloblen, priv, privlen));
        ASSERT_NE(again, nullptr);
        if (bits >= 1024) {
            WriteHostFile(key + ".pub", Capture("ssh-keygen -y -f " + key));
            std::string fp = Md5FingerprintHex(Capture("ssh-keygen -l -E md5 -f " + key + ".pub"));
            char* ours_fp = rsa2_fingerprint(again);
            EXPECT_EQ(std::string(ours_fp), "ssh-rsa " + std::to_string(bits) + " " + fp);
            std::free(ours_fp);
        }
        // OpenSSH order round trip.
        int need = rsa2_openssh_format_key(again, nullptr, 0);
        Bytes ossh(need);
        EXPECT_EQ(rsa2_openssh_format_key(again, ossh.data(), 1), need); // too small: nothing
        rsa2_openssh_format_key(again, ossh.data(), need);
        const unsigned char* op = ossh.data();
        int olen = need;
        auto* third = static_cast<rsa_key*>(rsa2_openssh_create_key(&op, &olen));
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(bn_cmp(third->private_exponent, k->private_exponent), 0);
        for (void* x : {static_cast<void*>(again), static_cast<void*>(third)})
            rsa2_free_key(x);
        std::free(blob);
        std::free(priv);
        rsa2_free_key(k);
    }
}

TEST(Rsa, ConsistencyCheckAndSsh1Encryption) {
    KeyDir kd;
    std::string key = kd.Path("rsa");
    ASSERT_EQ(Shell("openssl genrsa -traditional -out " + key + " 1024"), 0);
    rsa_key* k = LoadRsa(key);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(rsa_verify(k));
    std::swap(k->p, k->q); // p < q
    EXPECT_FALSE(rsa_verify(k));
    std::swap(k->p, k->q);

    // PKCS #1 type 2 padding: the private operation recovers the block.
    Bytes buf(k->bytes, 0);
    Bytes secret = FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    std::copy(secret.begin(), secret.end(), buf.end() - 32);
    ASSERT_TRUE(rsa_ssh1_encrypt(buf.data(), 32, k));
    bignum c = bn_from_bytes(buf.data(), k->bytes);
    bignum m = rsa_private_op(c, k);
    Bytes plain(k->bytes);
    bn_to_bytes(m, plain.data(), k->bytes);
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], 2);
    for (int i = 2; i < k->bytes - 33; ++i)
        EXPECT_NE(plain[i], 0);
    EXPECT_EQ(plain[k->bytes - 33], 0);
    EXPECT_EQ(Bytes(plain.end() - 32, plain.end()), secret);
    Bytes untouched(k->bytes, 0x5A);
    EXPECT_FALSE(rsa_ssh1_encrypt(untouched.data(), k->bytes - 3, k));
    EXPECT_EQ(untouched, Bytes(k->bytes, 0x5A));

    // SSH-1 public blob: bits, exponent, modulus; and its fingerprint.
    Bytes pub(4 + bn_ssh1_size(k->exponent) + bn_ssh1_size(k->modulus));
    pub[2] = static_cast<unsigned char>(k->bits >> 8);
    pub[3] = static_cast<unsigned char>(k->bits);
    int off = 4 + bn_write_ssh1(pub.data() + 4, k->exponent);
    bn_write_ssh1(pub.data() + off, k->modulus);
    rsa_key r1 = {};
    EXPECT_EQ(rsa_ssh1_read_public(pub.data(), static_cast<int>(pub.size()), &r1, nullptr,
                                   RSA_SSH1_EXPONENT_FIRST),
              static_cast<int>(pub.size()));
    EXPECT_EQ(bn_cmp(r1.modulus, k->modulus), 0);
    EXPECT_EQ(r1.bytes, k->bytes);
    EXPECT_EQ(rsa_ssh1_read_public(pub.data(), static_cast<int>(pub.size()) - 1, nullptr, nullptr,
                                   RSA_SSH1_EXPONENT_FIRST),
              -1);
    r1.comment = strdup("me@host");
    char fp[128];
    rsa_ssh1_fingerprint(fp, sizeof fp, &r1);
    EXPECT_EQ(std::string(fp).substr(0, 5), "1024 ");
    EXPECT_NE(std::string(fp).find(" me@host"), std::string::npos);
    char small[10];
    rsa_ssh1_fingerprint(small, sizeof small, &r1);
    EXPECT_EQ(std::strlen(small), 9u);
    rsa_free_key_parts(&r1);
    bn_free(c);
    bn_free(m);
    rsa2_free_key(k);
}

TEST(Dss, SignaturesVerifyInOpenSslAndBlobsMatchSshKeygen) {
    KeyDir kd;
    std::string key = kd.Path("dsa");
    ASSERT_EQ(Shell("ssh-keygen -q -t dsa -m PEM -N '' -f " + key), 0);
    DSA* d = ReadDsa(key);
    ASSERT_NE(d, nullptr);
    dss_key* k = LoadDss(d);
    std::string msg = "exchange hash";
    int siglen = 0, siglen2 = 0;
    unsigned char* sig = dss_sign(k, msg.data(), static_cast<int>(msg.size()), &siglen);
    unsigned char* sig2 = dss_sign(k, msg.data(), static_cast<int>(msg.size()), &siglen2);
    ASSERT_EQ(siglen, 55);
    EXPECT_EQ(ToHex(sig, siglen), ToHex(sig2, siglen2)); // deterministic k
    // OpenSSL verifies r and s over SHA-1 of the data.
    unsigned char h[20];
    SHA1(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), h);
    DSA_SIG* ds = DSA_SIG_new();
    DSA_SIG_set0(ds, BN_bin2bn(sig + 15, 20, nullptr), BN_bin2bn(sig + 35, 20, nullptr));
    EXPECT_EQ(DSA_do_verify(h, 20, ds, d), 1);
    DSA_SIG_free(ds);
    // ...and we verify OpenSSL's, in both the wrapped and the bare form.
    DSA_SIG* theirs = DSA_do_sign(h, 20, d);
    const BIGNUM *r, *s;
    DSA_SIG_get0(theirs, &r, &s);
    unsigned char rs[40] = {};
    BN_bn2binpad(r, rs, 20);
    BN_bn2binpad(s, rs + 20, 20);
    EXPECT_EQ(
        dss_verify(k, reinterpret_cast<char*>(rs), 40, msg.data(), static_cast<int>(msg.size())),
        1);
    std::memcpy(sig + 15, rs, 40);
    EXPECT_EQ(
        dss_verify(k, reinterpret_cast<char*>(sig), 55, msg.data(), static_cast<int>(msg.size())),
        1);
    DSA_SIG_free(theirs);
    EXPECT_EQ(dss_verify(k, reinterpret_cast<char*>(sig), 55, "other", 5), 0);

    int bloblen = 0;
    unsigned char* blob = dss_public_blob(k, &bloblen);
    EXPECT_EQ(ToHex(blob, bloblen), ToHex(PublicLineBlob(ReadHostFile(key + ".pub"))));
    EXPECT_EQ(dss_public_key_bits(blob, bloblen), 1024);
    char* fp = dss_fingerprint(k);
    EXPECT_EQ(std::string(fp),
              "ssh-dss 1024 " + Md5FingerprintHex(Capture("ssh-keygen -l -E md5 -f " + key)));
    std::free(fp);
    int privlen = 0;
    unsigned char* priv = dss_private_blob(k, &privlen);
    void* again = dss_create_key(blob, bloblen, priv, privlen);
    EXPECT_NE(again, nullptr);
    dss_key_free(again);
    // A private part that does not give y is refused.
    bignum wrong = bn_from_int(12345);
    blob_out wo = {};
    blob_put_mpint(&wo, wrong);
    EXPECT_EQ(dss_create_key(blob, bloblen, wo.data, wo.len), nullptr);
    blob_out_free(&wo);
    bn_free(wrong);
    char* text = dss_key_text(k);
    EXPECT_EQ(std::string(text).substr(0, 2), "0x");
    EXPECT_EQ(std::count(text, text + std::strlen(text), ','), 3);
    std::free(text);
    for (unsigned char* b : {sig, sig2, blob, priv})
        std::free(b);
    dss_key_free(k);
    DSA_free(d);
}

TEST(Dss, OutOfRangeSignatureValuesAreRefused) {
    KeyDir kd;
    std::string key = kd.Path("dsa");
    ASSERT_EQ(Shell("ssh-keygen -q -t dsa -m PEM -N '' -f " + key), 0);
    DSA* d = ReadDsa(key);
    ASSERT_NE(d, nullptr);
    dss_key* k = LoadDss(d);
    Bytes q(20);
    bn_to_bytes(k->q, q.data(), 20);
    Bytes zero(20, 0), one(20, 0);
    one[19] = 1;
    struct Case {
        Bytes r, s;
    } cases[] = {{one, zero}, {zero, one}, {q, one}, {one, q}, {Bytes(20, 0xFF), one}};
    for (const Case& c : cases) {
        Bytes rs(c.r);
        rs.insert(rs.end(), c.s.begin(), c.s.end());
        EXPECT_EQ(dss_verify(k, reinterpret_cast<char*>(rs.data()), 40, "anything", 8), 0);
    }
    dss_key_free(k);
    DSA_free(d);
}

TEST(Blobs, MpintsAndMalformedBlobs) {
    struct Case {
        uint32_t value;
        const char* wire;
    } cases[] = {{0, "0000000100"},
                 {0x80, "000000020080"},
                 {0x7F, "000000017f"},
                 {0x12345, "00000003012345"}};
    for (const Case& c : cases) {
        bignum b = bn_from_int(c.value);
        blob_out o = {};
        blob_put_mpint(&o, b);
        EXPECT_EQ(ToHex(o.data, o.len), c.wire);
        const unsigned char* p = o.data;
        int len = o.len;
        bignum back = blob_get_mpint(&p, &len);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(bn_cmp(back, b), 0);
        EXPECT_EQ(len, 0);
        bn_free(back);
        bn_free(b);
        blob_out_free(&o);
    }
    Bytes negative = FromHex("0000000180");
    const unsigned char* p = negative.data();
    int len = 5;
    EXPECT_EQ(blob_get_mpint(&p, &len), nullptr);
    Bytes shortstr = FromHex("00000005aabb");
    p = shortstr.data();
    len = 6;
    int n;
    EXPECT_EQ(blob_get_str(&p, &len, &n), nullptr);
    // Wrong names and cut blobs give no key.
    Bytes wrong = FromHex("00000007 7373682d647373 0000000101");
    EXPECT_EQ(rsa2_new_key(wrong.data(), static_cast<int>(wrong.size())), nullptr);
    Bytes cut = FromHex("00000007 7373682d727361 0000000101");
    EXPECT_EQ(rsa2_new_key(cut.data(), static_cast<int>(cut.size())), nullptr);
    EXPECT_EQ(dss_new_key(cut.data(), static_cast<int>(cut.size())), nullptr);
    EXPECT_EQ(rsa2_public_key_bits(cut.data(), 3), -1);
}
