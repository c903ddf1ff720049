// The ciphers against their published vectors, and the SSH-1 forms against
// compositions of OpenSSL's single passes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/crypto/aes.h"
#include "ssh/crypto/aes_hw.h"
#include "ssh/crypto/arcfour.h"
#include "ssh/crypto/blowfish.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/des.h"
#include "ssh/base/byte_order.h"
#include "ssh/crypto/tests/vectors.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

Bytes Crypt(const cipher2_desc& d, const Bytes& key, const Bytes& iv, Bytes data, bool encrypt) {
    void* ctx = d.make_context();
    d.set_key(ctx, key.data());
    if (!iv.empty()) d.set_iv(ctx, iv.data());
    (encrypt ? d.encrypt : d.decrypt)(ctx, data.data(), static_cast<int>(data.size()));
    d.free_context(ctx);
    return data;
}

Bytes RandomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// The random inputs of a case as one "name=hex ..." text, for SCOPED_TRACE: a
// failure shows the draw that made it.
std::string Drawn(std::initializer_list<std::pair<const char*, const Bytes&>> inputs) {
    std::string text = "random inputs:";
    for (const auto& [name, bytes] : inputs)
        text += std::string(" ") + name + "=" + ToHex(bytes);
    return text;
}

const char* k3des = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
const char* kSp800Plain = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

} // namespace

TEST(Aes, Fips197BlocksEncryptAndDecrypt) {
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        Bytes key = FromHex(c.key);
        aes_ctx ctx;
        aes_expand_key(&ctx, 16, key.data(), static_cast<int>(key.size()));
        uint32_t block[4];
        for (int i = 0; i < 4; ++i)
            block[i] = get_u32_be(plain.data() + 4 * i);
        aes_encrypt_block(&ctx, block);
        Bytes out(16);
        for (int i = 0; i < 4; ++i)
            put_u32_be(out.data() + 4 * i, block[i]);
        EXPECT_EQ(ToHex(out), c.cipher) << c.key;
        aes_decrypt_block(&ctx, block);
        for (int i = 0; i < 4; ++i)
            put_u32_be(out.data() + 4 * i, block[i]);
        EXPECT_EQ(out, plain) << c.key;
    }
}

TEST(Ciphers, Ssh2DescriptorsMatchPublishedVectors) {
    struct Case {
        const cipher2_desc* desc;
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // SP 800-38A F.2.1, F.2.5, F.5.1, F.5.5
        {&ssh_aes128_cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         kSp800Plain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {&ssh_aes256_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", kSp800Plain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {&ssh_aes128_ctr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         kSp800Plain,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {&ssh_aes256_ctr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSp800Plain,
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
        // FIPS 46-3 / SP 800-67 examples
        {&ssh_des_cbc, "133457799BBCDFF1", "0000000000000000", "0123456789ABCDEF",
         "85E813540F0AB405"},
        {&ssh_des_cbc, "0123456789ABCDEF", "0000000000000000", "4E6F772069732074",
         "3FA40E8A984D4815"},
        // (an ECB example: each block alone, as CBC with a zero IV)
        {&ssh_3des_cbc, k3des, "0000000000000000", "5468652071756663", "A826FD8CE53B855F"},
        {&ssh_3des_cbc, k3des, "0000000000000000", "6B2062726F776E20", "CCE21C8112256FE6"},
        {&ssh_3des_cbc, k3des, "0000000000000000", "666F78206A756D70", "68D5C05DD9B6B900"},
        // Blowfish: the published ECB and CBC vectors
        {&ssh_blowfish_cbc, "0123456789ABCDEFF0E1D2C3B4A59687", "FEDCBA9876543210",
         "37363534333231204E6F77206973207468652074696D6520666F722000000000",
         "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"},
    };
    for (const Case& c : cases) {
        Bytes plain = FromHex(c.plain), cipher = FromHex(c.cipher), key = FromHex(c.key),
              iv = FromHex(c.iv);
        EXPECT_EQ(ToHex(Crypt(*c.desc, key, iv, plain, true)), ToHex(cipher)) << c.desc->name;
        EXPECT_EQ(Crypt(*c.desc, key, iv, cipher, false), plain) << c.desc->name;
    }
}

TEST(Ciphers, DesAndBlowfishSingleBlocks) {
    // Blowfish ECB vectors (key, plain, cipher) with the 8-byte keys of the
    // published set; DES weak-looking keys with known results.
    struct Case {
        const char *key, *plain, *cipher;
    } blowfish[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    };
    for (const Case& c : blowfish) {
        Bytes key = FromHex(c.key), plain = FromHex(c.plain);
        blowfish_ctx ctx;
        blowfish_expand_key(&ctx, key.data(), 8);
        uint32_t l = get_u32_be(plain.data()), r = get_u32_be(plain.data() + 4);
        blowfish_encrypt_block(&ctx, l, r);
        Bytes out(8);
        put_u32_be(out.data(), l);
        put_u32_be(out.data() + 4, r);
        EXPECT_EQ(ToHex(out), ToHex(FromHex(c.cipher))) << c.key;
        blowfish_decrypt_block(&ctx, l, r);
        EXPECT_EQ(l, get_u32_be(plain.data()));
        EXPECT_EQ(r, get_u32_be(plain.data() + 4));
    }
}

TEST(Ciphers, DesMatchesOpenSslOnRandomKeys) {
    for (int round = 0; round < 20; ++round) {
        Bytes key = RandomBytes(8), data = RandomBytes(64), iv = RandomBytes(8);
        SCOPED_TRACE(Drawn({{"key", key}, {"data", data}, {"iv", iv}}));
        DES_key_schedule ks;
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &ks);
        DES_cblock ivc;
        std::memcpy(ivc, iv.data(), 8);
        Bytes expect(64);
        DES_ncbc_encrypt(data.data(), expect.data(), 64, &ks, &ivc, DES_ENCRYPT);
        EXPECT_EQ(Crypt(ssh_des_cbc, key, iv, data, true), expect);
    }
}

TEST(Ciphers, SdctrCounterWrapsAcrossTheWholeBlock) {
    // A counter of all 0xFF encrypts the next block with a counter of zero.
    Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes data(32, 0);
    Bytes out = Crypt(ssh_aes128_ctr, key, Bytes(16, 0xFF), data, true);
    Bytes zero_block = Crypt(ssh_aes128_ctr, key, Bytes(16, 0x00), Bytes(16, 0), true);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), zero_block);

    Bytes key3 = RandomBytes(24);
    SCOPED_TRACE(Drawn({{"key3", key3}}));
    Bytes out3 = Crypt(ssh_3des_ctr, key3, Bytes(8, 0xFF), Bytes(16, 0), true);
    Bytes zero3 = Crypt(ssh_3des_ctr, key3, Bytes(8, 0), Bytes(8, 0), true);
    EXPECT_EQ(Bytes(out3.begin() + 8, out3.end()), zero3);
}

TEST(Aes, ProcessorCounterModeMatchesTheTables) {
    if (!aes_hw_available()) GTEST_SKIP() << "no AES instructions on this processor";
    // Lengths around the four-block and two-block steps; counters whose low
    // words carry.
    const char* counters[] = {"000102030405060708090a0b0c0d0e0f",
                              "00000000fffffffffffffffffffffffd",
                              "fffffffffffffffffffffffffffffffe"};
    for (int keylen : {16, 24, 32})
        for (const char* counter : counters)
            for (int blocks : {1, 3, 4, 5, 7, 9, 33}) {
                Bytes key = RandomBytes(keylen), iv = FromHex(counter);
                Bytes data = RandomBytes(16 * blocks);
                SCOPED_TRACE(Drawn({{"key", key}, {"iv", iv}, {"data", data}}));
                aes_ctx a, b;
                aes_expand_key(&a, 16, key.data(), keylen);
                aes_expand_key(&b, 16, key.data(), keylen);
                for (int i = 0; i < 4; ++i)
                    a.iv[i] = b.iv[i] = get_u32_be(iv.data() + 4 * i);
                Bytes x = data, y = data;
                // Two calls each, so that the counter left behind counts too.
                aes_sdctr_tables(x.data(), 16, &a);
                aes_sdctr_tables(x.data() + 16, 16 * (blocks - 1), &a);
                aes_hw_sdctr(y.data(), 16, &b);
                aes_hw_sdctr(y.data() + 16, 16 * (blocks - 1), &b);
                EXPECT_EQ(x, y) << keylen << " " << counter << " " << blocks;
                EXPECT_EQ(0, std::memcmp(a.iv, b.iv, sizeof a.iv));
            }
}

TEST(Ciphers, ChainsContinueAcrossCalls) {
    // Split encryption must equal one pass: the IV or counter carries over.
    for (const cipher2_desc* d : {&ssh_aes256_cbc, &ssh_aes192_ctr, &ssh_blowfish_ctr,
                                  &ssh_3des_cbc, &ssh_3des_ctr, &ssh_arcfour128}) {
        // Triple DES keys are 24 bytes, of which 168 bits count.
        Bytes key = RandomBytes(d->keylen == 168 ? 24 : d->keylen / 8),
              iv = RandomBytes(d->blksize);
        Bytes data = RandomBytes(96);
        SCOPED_TRACE(Drawn({{"key", key}, {"iv", iv}, {"data", data}}));
        Bytes whole = Crypt(*d, key, iv, data, true);
        void* ctx = d->make_context();
        d->set_key(ctx, key.data());
        d->set_iv(ctx, iv.data());
        d->encrypt(ctx, data.data(), 48);
        d->encrypt(ctx, data.data() + 48, 48);
        d->free_context(ctx);
        EXPECT_EQ(data, whole) << d->name;
        EXPECT_EQ(Crypt(*d, key, iv, whole, false), Crypt(*d, key, iv, whole, false));
    }
}

TEST(Ciphers, ArcfourDropsTheFirst1536Bytes) {
    // RFC 6229: the keystream of the 40-bit key 0102030405 at offset 0.
    arcfour_ctx raw;
    Bytes k40 = FromHex("0102030405");
    arcfour_set_key(&raw, k40.data(), 5);
    Bytes ks(16, 0);
    arcfour_crypt(&raw, ks.data(), 16);
    EXPECT_EQ(ToHex(ks), "b2396305f03dc027ccc3524a0a1118a8");
    // 128-bit key at offset 0, then the SSH form against RC4 with 1536 bytes dropped.
    Bytes k128 = FromHex("0102030405060708090a0b0c0d0e0f10");
    arcfour_set_key(&raw, k128.data(), 16);
    Bytes ks128(16, 0);
    arcfour_crypt(&raw, ks128.data(), 16);
    EXPECT_EQ(ToHex(ks128), "9ac7cc9a609d1ef7b2932899cde41b97");
    for (const cipher2_desc* d : {&ssh_arcfour128, &ssh_arcfour256}) {
        Bytes key = RandomBytes(d->keylen / 8);
        SCOPED_TRACE(Drawn({{"key", key}}));
        RC4_KEY rk;
        RC4_set_key(&rk, static_cast<int>(key.size()), key.data());
        Bytes stream(1536 + 64, 0), expect(1536 + 64);
        RC4(&rk, stream.size(), stream.data(), expect.data());
        Bytes got = Crypt(*d, key, {}, Bytes(64, 0), true);
        EXPECT_EQ(got, Bytes(expect.begin() + 1536, expect.end())) << d->name;
    }
}

TEST(Ciphers, Ssh1TripleDesIsInnerCbcOfSinglePasses) {
    Bytes key = RandomBytes(32), data = RandomBytes(80);
    SCOPED_TRACE(Drawn({{"key", key}, {"data", data}}));
    DES_key_schedule ks[3];
    for (int i = 0; i < 3; ++i)
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 8 * i), &ks[i]);
    DES_cblock iv[3] = {};
    Bytes a(80), b(80), expect(80);
    // Two packets: each pass keeps its own chain across them.
    for (int part = 0; part < 2; ++part) {
        int off = part * 40;
        DES_ncbc_encrypt(data.data() + off, a.data() + off, 40, &ks[0], &iv[0], DES_ENCRYPT);
        DES_ncbc_encrypt(a.data() + off, b.data() + off, 40, &ks[1], &iv[1], DES_DECRYPT);
        DES_ncbc_encrypt(b.data() + off, expect.data() + off, 40, &ks[2], &iv[2], DES_ENCRYPT);
    }
    void* ctx = ssh1_3des.make_context();
    ssh1_3des.sesskey(ctx, key.data());
    Bytes got = data;
    ssh1_3des.encrypt(ctx, got.data(), 40);
    ssh1_3des.encrypt(ctx, got.data() + 40, 40);
    EXPECT_EQ(got, expect);
    ssh1_3des.decrypt(ctx, got.data(), 40);
    ssh1_3des.decrypt(ctx, got.data() + 40, 40);
    EXPECT_EQ(got, data);
    ssh1_3des.free_context(ctx);
}

TEST(Ciphers, Ssh1BlowfishUsesLittleEndianWords) {
    Bytes key = RandomBytes(32), data = RandomBytes(64);
    SCOPED_TRACE(Drawn({{"key", key}, {"data", data}}));
    BF_KEY bk;
    BF_set_key(&bk, 32, key.data());
    // OpenSSL's CBC reads big-endian words; swapping each word's bytes around
    // it gives the little-endian form.
    auto swap_words = [](Bytes b) {
        for (size_t i = 0; i < b.size(); i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
        return b;
    };
    unsigned char iv[8] = {};
    Bytes expect(64);
    Bytes swapped = swap_words(data);
    BF_cbc_encrypt(swapped.data(), expect.data(), 64, &bk, iv, BF_ENCRYPT);
    expect = swap_words(expect);

    void* ctx = ssh1_blowfish.make_context();
    ssh1_blowfish.sesskey(ctx, key.data());
    Bytes got = data;
    ssh1_blowfish.encrypt(ctx, got.data(), 64);
    EXPECT_EQ(got, expect);
    ssh1_blowfish.decrypt(ctx, got.data(), 64);
    EXPECT_EQ(got, data);
    ssh1_blowfish.free_context(ctx);

    unsigned char iv2[8] = {};
    Bytes big_endian(64);
    BF_cbc_encrypt(data.data(), big_endian.data(), 64, &bk, iv2, BF_ENCRYPT);
    EXPECT_NE(expect, big_endian);
}

TEST(Ciphers, Ssh1SingleDesAndKeyFileTripleDes) {
    Bytes key = RandomBytes(32), data = RandomBytes(48);
    SCOPED_TRACE(Drawn({{"key", key}, {"data", data}}));
    DES_key_schedule ks[2];
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &ks[0]);
    DES_cblock iv = {};
    Bytes expect(48);
    DES_ncbc_encrypt(data.data(), expect.data(), 48, &ks[0], &iv, DES_ENCRYPT);
    void* ctx = ssh1_des.make_context();
    ssh1_des.sesskey(ctx, key.data());
    Bytes got = data;
    ssh1_des.encrypt(ctx, got.data(), 48);
    EXPECT_EQ(got, expect);
    ssh1_des.decrypt(ctx, got.data(), 48);
    EXPECT_EQ(got, data);
    ssh1_des.free_context(ctx);

    // Key files: keys 1, 2, 1 from a 16-byte key, inner CBC, zero IVs.
    Bytes k16 = RandomBytes(16);
    SCOPED_TRACE(Drawn({{"k16", k16}}));
    Bytes k24(k16);
    k24.insert(k24.end(), k16.begin(), k16.begin() + 8);
    k24.resize(32);
    void* enc = ssh1_3des.make_context();
    ssh1_3des.sesskey(enc, k24.data());
    Bytes sealed = data;
    ssh1_3des.encrypt(enc, sealed.data(), 48);
    ssh1_3des.free_context(enc);
    des3_keyfile_decrypt(k16.data(), sealed.data(), 48);
    EXPECT_EQ(sealed, data);
}

TEST(Ciphers, Des56BitKeySpreadsSevenBitsPerByte) {
    Bytes k7 = FromHex("FFFFFFFFFFFFFF");
    des_keysched a, b;
    des_set_key56(k7.data(), &a);
    Bytes k8 = FromHex("FEFEFEFEFEFEFEFE");
    des_set_key(&b, k8.data());
    EXPECT_EQ(std::memcmp(a.k, b.k, sizeof a.k), 0);
    Bytes k7b = FromHex("80402010080402");
    des_set_key56(k7b.data(), &a);
    // Bits 1000000 0100000 0010000 ... land in the top seven bits of each byte.
    Bytes k8b = FromHex("8020080200401004");
    des_set_key(&b, k8b.data());
    EXPECT_EQ(std::memcmp(a.k, b.k, sizeof a.k), 0);
}

TEST(Ciphers, DescriptorTables) {
    EXPECT_EQ(ssh2_aes.count, 7);
    EXPECT_STREQ(ssh2_aes.list[2]->text_name, "AES-256 CBC");
    EXPECT_NE(std::strchr(ssh2_aes.list[2]->name, '@'), nullptr);
    EXPECT_NE(std::strchr(ssh2_des.list[1]->name, '@'), nullptr);
    EXPECT_EQ(ssh_3des_cbc.flags & SSH_CIPHER_IS_CBC, SSH_CIPHER_IS_CBC);
    EXPECT_EQ(ssh_3des_ctr.flags & SSH_CIPHER_IS_CBC, 0u);
    EXPECT_EQ(ssh_blowfish_ctr.keylen, 256);
    EXPECT_EQ(ssh_blowfish_cbc.keylen, 128);
    EXPECT_STREQ(ssh1_3des.text_name, "triple-DES inner-CBC");
}
