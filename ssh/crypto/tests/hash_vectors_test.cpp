// Digests and MACs against their published vectors and OpenSSL.
#include "ssh/crypto/crc32.h"
#include "ssh/crypto/hmac.h"
#include "ssh/crypto/md5.h"
#include "ssh/crypto/sha.h"
#include "ssh/crypto/sha1_hw.h"
#include "ssh/base/byte_order.h"
#include "ssh/crypto/tests/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>

namespace {

enum class Algo { Md5, Sha1, Sha256, Sha512 };

Bytes Digest(Algo a, const Bytes& data) {
    int n = static_cast<int>(data.size());
    switch (a) {
    case Algo::Md5: {
        Bytes out(16);
        md5_digest(data.data(), n, out.data());
        return out;
    }
    case Algo::Sha1: {
        Bytes out(20);
        sha1_digest(data.data(), n, out.data());
        return out;
    }
    case Algo::Sha256: {
        Bytes out(32);
        sha256_digest(data.data(), n, out.data());
        return out;
    }
    case Algo::Sha512: {
        Bytes out(64);
        sha512_digest(data.data(), n, out.data());
        return out;
    }
    }
    return {};
}

const EVP_MD* Oracle(Algo a) {
    switch (a) {
    case Algo::Md5:
        return EVP_md5();
    case Algo::Sha1:
        return EVP_sha1();
    case Algo::Sha256:
        return EVP_sha256();
    case Algo::Sha512:
        return EVP_sha512();
    }
    return nullptr;
}

const std::string kMillionA(1000000, 'a');
const char* k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

} // namespace

TEST(Digests, PublishedVectors) {
    struct Case {
        Algo algo;
        std::string input;
        const char* digest;
    } cases[] = {
        {Algo::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Algo::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Algo::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {Algo::Md5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Algo::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algo::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algo::Sha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Algo::Sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {Algo::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algo::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algo::Sha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algo::Sha256, kMillionA,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algo::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {Algo::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {Algo::Sha512,
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToHex(Digest(c.algo, Text(c.input))), c.digest)
            << static_cast<int>(c.algo) << " of " << c.input.size() << " bytes";
}

TEST(Digests, EveryLengthAroundThePaddingBoundariesMatchesOpenSsl) {
    // 55/56 bytes (64-byte blocks) and 111/112 (SHA-512) decide whether the
    // length needs a block of its own; fed in odd pieces to cross buffers.
    for (Algo a : {Algo::Md5, Algo::Sha1, Algo::Sha256, Algo::Sha512}) {
        for (size_t len = 0; len <= 260; ++len) {
            Bytes data(len);
            for (size_t i = 0; i < len; ++i)
                data[i] = static_cast<unsigned char>(i * 7 + len);
            unsigned char expect[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), len, expect, &n, Oracle(a), nullptr);
            ASSERT_EQ(ToHex(Digest(a, data)), ToHex(expect, n))
                << static_cast<int>(a) << " " << len;
        }
    }
    sha256_state s;
    sha256_init(&s);
    Bytes data = Text(kMillionA);
    for (size_t off = 0; off < data.size();) {
        int piece = static_cast<int>(std::min<size_t>(data.size() - off, 1 + off % 97));
        sha256_update(&s, data.data() + off, piece);
        off += piece;
    }
    unsigned char out[32];
    sha256_final(&s, out);
    EXPECT_EQ(ToHex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digests, ProcessorSha1BlocksMatchThePortableRounds) {
    if (!sha1_hw_available()) GTEST_SKIP() << "no SHA instructions on this processor";
    // Chained blocks of patterned and all-ones bytes from the standard start
    // and from states left by earlier blocks.
    uint32_t a[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, b[5];
    std::copy(a, a + 5, b);
    for (int i = 0; i < 64; ++i) {
        unsigned char block[64];
        for (int k = 0; k < 64; ++k)
            block[k] = static_cast<unsigned char>(i % 8 == 7 ? 0xFF : k * 31 + i * 17);
        sha1_transform_portable(a, block);
        sha1_hw_transform(b, block);
        ASSERT_TRUE(std::equal(a, a + 5, b)) << "block " << i;
    }
}

TEST(Digests, HashDescriptors) {
    for (const hash_desc* d : {&ssh_sha1, &ssh_sha256}) {
        void* s = d->init();
        d->bytes(s, "a", 1);
        d->bytes(s, "bc", 2);
        unsigned char out[32];
        d->final(s, out);
        Bytes expect = Digest(d == &ssh_sha1 ? Algo::Sha1 : Algo::Sha256, Text("abc"));
        EXPECT_EQ(ToHex(out, d->hlen), ToHex(expect)) << d->text_name;
    }
    EXPECT_STREQ(ssh_sha256.text_name, "SHA-256");
}

TEST(Hmac, Rfc2202IncludingKeysLongerThanABlock) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* sha1;
        const char* md5;
    } cases[] = {
        {Repeat(0x0b, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00", nullptr},
        {Repeat(0x0b, 16), Text("Hi There"), nullptr, "9294727a3638bb1c13f48ef8158bfc9d"},
        {Text("Jefe"), Text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "750c783e6ab0b503eaa86e310a5db738"},
        {Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3", nullptr},
        {Repeat(0xaa, 16), Repeat(0xdd, 50), nullptr, "56be34521d144c88dbb8c733f0e8b3f6"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da", "697eaf0aca3a3aea3a75164746ffaa79"},
        {Repeat(0x0c, 20), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
         nullptr},
        {Repeat(0x0c, 16), Text("Test With Truncation"), nullptr,
         "56461ef2342edc00f9bab995690efd4c"},
        {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Repeat(0xaa, 80),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : cases) {
        int klen = static_cast<int>(c.key.size()), dlen = static_cast<int>(c.data.size());
        // The packet form takes the first four bytes as the sequence number.
        uint32_t seq = get_u32_be(c.data.data());
        unsigned char out[20];
        if (c.sha1) {
            void* ctx = hmac_sha1_make_context();
            hmac_sha1_set_key_len(ctx, c.key.data(), klen);
            hmac_sha1_data(ctx, c.data.data(), dlen, out);
            EXPECT_EQ(ToHex(out, 20), c.sha1) << klen;
            hmac_sha1_compute(ctx, seq, c.data.data() + 4, dlen - 4, out);
            EXPECT_EQ(ToHex(out, 20), c.sha1) << klen;
            cipher_ctx_free(ctx);
        }
        if (c.md5) {
            void* ctx = hmac_md5_make_context();
            hmac_md5_set_key_len(ctx, c.key.data(), klen);
            hmac_md5_data(ctx, c.data.data(), dlen, out);
            EXPECT_EQ(ToHex(out, 16), c.md5) << klen;
            hmac_md5_compute(ctx, seq, c.data.data() + 4, dlen - 4, out);
            EXPECT_EQ(ToHex(out, 16), c.md5) << klen;
            cipher_ctx_free(ctx);
        }
    }
}

TEST(Hmac, PacketMacsGenerateAndVerify) {
    Bytes key(20);
    for (int i = 0; i < 20; ++i)
        key[i] = static_cast<unsigned char>(0x40 + i);
    Bytes packet = FromHex("0000000c 0405 7061796c6f61642e2e2e2e");
    struct Case {
        const mac_desc* mac;
        int keylen; // key bytes the MAC really uses
    } cases[] = {{&ssh_hmac_sha1, 20},
                 {&ssh_hmac_sha1_96, 20},
                 {&ssh_hmac_sha1_buggy, 16},
                 {&ssh_hmac_sha1_96_buggy, 16},
                 {&ssh_hmac_md5, 16}};
    for (const Case& c : cases) {
        const uint32_t seq = 0x01020304;
        Bytes buf(packet.size() + 20);
        std::copy(packet.begin(), packet.end(), buf.begin());
        void* ctx = c.mac->make_context();
        c.mac->set_key(ctx, key.data());
        int len = static_cast<int>(packet.size());
        c.mac->generate(ctx, buf.data(), len, seq);
        // The oracle: HMAC keyed with the bytes used, over seq || packet.
        Bytes msg = FromHex("01020304");
        msg.insert(msg.end(), packet.begin(), packet.end());
        unsigned char expect[20];
        unsigned n = 0;
        HMAC(c.mac == &ssh_hmac_md5 ? EVP_md5() : EVP_sha1(), key.data(), c.keylen, msg.data(),
             msg.size(), expect, &n);
        EXPECT_EQ(ToHex(buf.data() + len, c.mac->len), ToHex(expect, c.mac->len))
            << c.mac->text_name;
        EXPECT_EQ(c.mac->verify(ctx, buf.data(), len, seq), 1);
        EXPECT_EQ(c.mac->verify(ctx, buf.data(), len, seq + 1), 0);
        buf[3] ^= 1;
        EXPECT_EQ(c.mac->verify(ctx, buf.data(), len, seq), 0);
        c.mac->free_context(ctx);
    }
}

TEST(Crc32, SshPacketCrc) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_update(crc32_compute("1234", 4), "56789", 5), 0x2DFD2D88u);
}
