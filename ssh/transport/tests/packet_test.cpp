// The packet layer on fed bytes: both readers split at every position, with
// and without cipher and MAC, every rejection, the IGNORE rule, the padded
// send and the queue.
#include "ssh/base/byte_order.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/crc32.h"
#include "ssh/crypto/hmac.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ssh_testing;

namespace {

const unsigned char kKey[32] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b,
                                0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};
const unsigned char kIv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                               0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
const unsigned char kMacKey[20] = {0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c,
                                   0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};

struct Algorithms {
    const char* name;
    const cipher2_desc* cipher;
    const mac_desc* mac;
};

const Algorithms kConfigs[] = {{"plain", nullptr, nullptr},
                               {"aes128-ctr/hmac-sha1", &ssh_aes128_ctr, &ssh_hmac_sha1},
                               {"aes256-cbc/hmac-md5", &ssh_aes256_cbc, &ssh_hmac_md5},
                               {"3des-cbc/hmac-sha1-96", &ssh_3des_cbc, &ssh_hmac_sha1_96}};

void InstallOut(sshconn* c, const Algorithms& a) {
    if (a.cipher) {
        c->cscipher = a.cipher;
        c->cs_cipher_ctx = a.cipher->make_context();
        a.cipher->set_key(c->cs_cipher_ctx, kKey);
        a.cipher->set_iv(c->cs_cipher_ctx, kIv);
    }
    if (a.mac) {
        c->csmac = a.mac;
        c->cs_mac_ctx = a.mac->make_context();
        a.mac->set_key(c->cs_mac_ctx, kMacKey);
    }
}

void InstallIn(sshconn* c, const Algorithms& a) {
    if (a.cipher) {
        c->sccipher = a.cipher;
        c->sc_cipher_ctx = a.cipher->make_context();
        a.cipher->set_key(c->sc_cipher_ctx, kKey);
        a.cipher->set_iv(c->sc_cipher_ctx, kIv);
    }
    if (a.mac) {
        c->scmac = a.mac;
        c->sc_mac_ctx = a.mac->make_context();
        a.mac->set_key(c->sc_mac_ctx, kMacKey);
    }
}

struct Got {
    int type;
    uint32_t sequence;
    std::string payload; // after the type
};

void ReadInto(sshconn* c, const std::string& bytes, std::vector<Got>& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int n = static_cast<int>(bytes.size());
    while (n > 0 && c->state != SSH_STATE_CLOSED) {
        sshpkt* pkt = c->reader(c, &p, &n);
        if (!pkt) continue;
        out.push_back({pkt->type, pkt->sequence,
                       std::string(reinterpret_cast<char*>(pkt->data + pkt->readpos),
                                   static_cast<size_t>(pkt->length - pkt->readpos))});
        pkt_free(pkt);
    }
}

std::string Payload(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(i * 7 + 3);
    return s;
}

sshpkt* Packet2(int type, const std::string& payload) {
    sshpkt* p = pkt2_begin(type);
    pkt_add_data(p, payload.data(), static_cast<int>(payload.size()));
    return p;
}

// A plain SSH-2 packet with the given length and padding fields, its bytes
// filled to length + 4.
std::string RawPacket2(uint32_t length, int padding) {
    std::string s(4 + length, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(s.data()), length);
    s[4] = static_cast<char>(padding);
    if (length > 1) s[5] = 94;
    return s;
}

class PacketTest : public ConnTest {};

TEST_F(PacketTest, Ssh2PacketsSurviveEverySplitWithEachCipherAndMac) {
    const std::vector<std::string> payloads = {"", Payload(1), Payload(100), Payload(1000)};
    for (const Algorithms& a : kConfigs) {
        SCOPED_TRACE(a.name);
        sock_.written.clear();
        sshconn* out = NewConn();
        InstallOut(out, a);
        for (const std::string& s : payloads)
            pkt2_write(out, Packet2(94, s));
        const std::string wire = sock_.written;
        bool cbc = a.cipher && (a.cipher->flags & SSH_CIPHER_IS_CBC);
        for (size_t split = 0; split <= wire.size(); ++split) {
            sshconn* in = NewConn();
            InstallIn(in, a);
            std::vector<Got> got;
            ReadInto(in, wire.substr(0, split), got);
            ReadInto(in, wire.substr(split), got);
            ASSERT_TRUE(Fatals().empty()) << split << ": " << Fatals()[0];
            ASSERT_EQ(got.size(), payloads.size() * (cbc ? 2 : 1)) << split;
            size_t k = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].sequence, i);
                if (cbc && i % 2 == 0) {
                    EXPECT_EQ(got[i].type, 2); // the IGNORE before each packet
                    EXPECT_EQ(got[i].payload, std::string(4, '\0'));
                    continue;
                }
                EXPECT_EQ(got[i].type, 94);
                EXPECT_EQ(got[i].payload, payloads[k++]);
            }
        }
    }
}

TEST_F(PacketTest, IgnoreGoesBeforeDirectWritesUnderCbcOnly) {
    for (const Algorithms& a : {kConfigs[1], kConfigs[2]}) {
        SCOPED_TRACE(a.name);
        sock_.written.clear();
        sock_.writes = 0;
        sshconn* out = NewConn();
        InstallOut(out, a);
        pkt2_write(out, Packet2(94, "x"));
        pkt2_write(out, Packet2(94, "y"));
        bool cbc = a.cipher->flags & SSH_CIPHER_IS_CBC;
        EXPECT_EQ(out->outgoing_sequence, cbc ? 4u : 2u);
        EXPECT_EQ(sock_.writes, 2); // IGNORE and packet leave in one write
        sshconn* in = NewConn();
        InstallIn(in, a);
        std::vector<Got> got;
        ReadInto(in, sock_.written, got);
        ASSERT_EQ(got.size(), cbc ? 4u : 2u);
        if (cbc) {
            // Block-aligned: 4 length, 1 padding length, type, empty string.
            EXPECT_EQ(got[0].type, 2);
            EXPECT_EQ(got[2].type, 2);
        } else {
            EXPECT_EQ(got[0].type, 94);
        }
    }
}

TEST_F(PacketTest, Ssh2LengthBoundsAtEachBlockSize) {
    struct Row {
        const char* what;
        uint32_t length;
        int padding;
        bool accepted;
    };
    const Row rows8[] = {
        {"largest aligned", 34996, 4, true}, {"smallest aligned above", 35004, 4, false},
        {"not aligned", 35, 4, false},       {"padding 3", 35, 3, false},
        {"no type byte", 12, 12, false},     {"top bit", 0x80000004u, 4, false}};
    for (const Row& r : rows8) {
        SCOPED_TRACE(r.what);
        Fatals().clear();
        sshconn* in = NewConn();
        std::vector<Got> got;
        std::string raw =
            r.length & 0x80000000u ? RawPacket2(4, 4) : RawPacket2(r.length, r.padding);
        put_u32_be(reinterpret_cast<unsigned char*>(raw.data()), r.length);
        ReadInto(in, raw, got);
        if (r.accepted) {
            EXPECT_TRUE(Fatals().empty());
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].payload.size(), r.length - r.padding - 2);
        } else {
            ASSERT_EQ(Fatals().size(), 1u);
            EXPECT_EQ(Fatals()[0], "Incoming packet was garbled on decryption");
            EXPECT_EQ(in->state, SSH_STATE_CLOSED);
        }
    }
    // Block size 16: a CTR cipher seals the fields the test chooses.
    const Row rows16[] = {{"largest aligned", 34988, 4, true},
                          {"smallest aligned above", 35004, 4, false},
                          {"aligned to 8 only", 34996, 4, false}};
    for (const Row& r : rows16) {
        SCOPED_TRACE(r.what);
        Fatals().clear();
        std::string raw = RawPacket2(r.length, r.padding);
        void* ctx = ssh_aes128_ctr.make_context();
        ssh_aes128_ctr.set_key(ctx, kKey);
        ssh_aes128_ctr.set_iv(ctx, kIv);
        ssh_aes128_ctr.encrypt(ctx, reinterpret_cast<unsigned char*>(raw.data()),
                               static_cast<int>(raw.size() & ~size_t(15)));
        ssh_aes128_ctr.free_context(ctx);
        sshconn* in = NewConn();
        InstallIn(in, {"ctr", &ssh_aes128_ctr, nullptr});
        std::vector<Got> got;
        ReadInto(in, raw, got);
        if (r.accepted) {
            EXPECT_TRUE(Fatals().empty());
            EXPECT_EQ(got.size(), 1u);
        } else {
            ASSERT_EQ(Fatals().size(), 1u);
            EXPECT_EQ(Fatals()[0], "Incoming packet was garbled on decryption");
        }
    }
}

TEST_F(PacketTest, WrongMacIsFatal) {
    sshconn* out = NewConn();
    InstallOut(out, kConfigs[1]);
    pkt2_write(out, Packet2(94, "data"));
    std::string wire = sock_.written;
    wire.back() ^= 1;
    sshconn* in = NewConn();
    InstallIn(in, kConfigs[1]);
    std::vector<Got> got;
    ReadInto(in, wire, got);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(Fatals().size(), 1u);
    EXPECT_EQ(Fatals()[0], "Incorrect MAC received on packet");
    EXPECT_TRUE(Logged("Incorrect MAC received on packet"));
}

TEST_F(PacketTest, PaddedSendHidesThePayloadLength) {
    std::vector<size_t> sizes;
    for (int n : {1, 8, 40, 100}) {
        sock_.written.clear();
        sshconn* out = NewConn();
        InstallOut(out, kConfigs[1]);
        pkt2_send_padded(out, Packet2(61, Payload(n)), 256);
        sizes.push_back(sock_.written.size());
    }
    for (size_t s : sizes)
        EXPECT_EQ(s, sizes[0]);
    // Deferred 64 bytes at block size 16: the IGNORE string has 192 bytes.
    sock_.written.clear();
    sshconn* out = NewConn();
    InstallOut(out, {"ctr", &ssh_aes128_ctr, nullptr});
    pkt2_send_padded(out, Packet2(61, Payload(64 - 10)), 256);
    sshconn* in = NewConn();
    InstallIn(in, {"ctr", &ssh_aes128_ctr, nullptr});
    std::vector<Got> got;
    ReadInto(in, sock_.written, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].type, 2);
    EXPECT_EQ(got[1].payload.size(), 4u + 192u);
}

TEST_F(PacketTest, QueuedPacketsLeaveInOrderInOneWrite) {
    sshconn* out = NewConn();
    out->queueing = true;
    for (int t : {90, 91, 92})
        pkt2_send(out, Packet2(t, "q"));
    EXPECT_EQ(sock_.writes, 0);
    pkt2_release_queue(out);
    EXPECT_EQ(sock_.writes, 1);
    sshconn* in = NewConn();
    std::vector<Got> got;
    ReadInto(in, sock_.written, got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, 90);
    EXPECT_EQ(got[1].type, 91);
    EXPECT_EQ(got[2].type, 92);
}

TEST_F(PacketTest, DataLimitAsksForARekeyOnceOverTheLimit) {
    std::vector<std::string> reasons;
    static std::vector<std::string>* seen;
    seen = &reasons;
    sshconn* c = NewConn();
    c->max_data_size = 100;
    c->transport = [](sshconn*, const char* reason, int, sshpkt*) {
        if (reason) seen->push_back(reason);
        return 0;
    };
    pkt2_write(c, Packet2(94, Payload(40)));
    EXPECT_TRUE(reasons.empty());
    pkt2_write(c, Packet2(94, Payload(80)));
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "too much data sent");
    c->kex_in_progress = true;
    pkt2_write(c, Packet2(94, Payload(80)));
    EXPECT_EQ(reasons.size(), 1u);
}

// SSH-1.

std::string Seal1(sshconn* c, int type, const std::string& body) {
    sshpkt* p = pkt1_build(c, type, PKT_DATA, body.data(), static_cast<int>(body.size()), PKT_END);
    int start, count;
    pkt1_seal(c, p, &start, &count);
    std::string s(reinterpret_cast<char*>(p->data + start), static_cast<size_t>(count));
    pkt_free(p);
    return s;
}

void Install1(sshconn* c) {
    c->cipher1 = &ssh1_3des;
    c->cipher1_ctx = ssh1_3des.make_context();
    ssh1_3des.sesskey(c->cipher1_ctx, kKey);
    c->crcda = crcda_make_context();
}

TEST_F(PacketTest, Ssh1PacketsSurviveEverySplitPlainAndEncrypted) {
    const std::vector<std::string> bodies = {"", Payload(3), Payload(4), Payload(300)};
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "3des" : "plain");
        sshconn* out = NewConn(1);
        if (encrypted) Install1(out);
        std::string wire;
        for (const std::string& b : bodies)
            wire += Seal1(out, 17, b);
        for (size_t split = 0; split <= wire.size(); ++split) {
            sshconn* in = NewConn(1);
            if (encrypted) Install1(in);
            std::vector<Got> got;
            ReadInto(in, wire.substr(0, split), got);
            ReadInto(in, wire.substr(split), got);
            ASSERT_TRUE(Fatals().empty()) << split;
            ASSERT_EQ(got.size(), bodies.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].type, 17);
                EXPECT_EQ(got[i].payload, bodies[i]);
            }
        }
    }
}

TEST_F(PacketTest, Ssh1Rejections) {
    sshconn* out = NewConn(1);
    std::string good = Seal1(out, 17, "abc");
    std::string bad_crc = good;
    bad_crc.back() ^= 1;
    // A length past the protocol's maximum is refused before any allocation.
    std::string huge(4, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(huge.data()), 256 * 1024 + 1);
    std::string negative(4, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(negative.data()), 0x7FFFFFF8u);
    // Length 4: a CRC and nothing else.
    std::string no_type(4 + 8, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(no_type.data()), 4);
    put_u32_be(reinterpret_cast<unsigned char*>(no_type.data()) + 8,
               crc32_compute(no_type.data() + 4, 4));
    struct Row {
        const std::string* bytes;
        const char* fatal;
    } rows[] = {
        {&bad_crc, "Incorrect CRC received on packet"},
        {&huge, "Extremely large packet length from server suggests data stream corruption"},
        {&negative, "Extremely large packet length from server suggests data stream corruption"},
        {&no_type, "Incoming packet was garbled on decryption"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fatal);
        Fatals().clear();
        sshconn* in = NewConn(1);
        std::vector<Got> got;
        ReadInto(in, *r.bytes, got);
        EXPECT_TRUE(got.empty());
        ASSERT_EQ(Fatals().size(), 1u);
        EXPECT_EQ(Fatals()[0], r.fatal);
    }
}

TEST_F(PacketTest, FieldReadersStopAtTheEndOfAShortPacket) {
    sshpkt* p = pkt2_begin(94);
    const unsigned char bytes[] = {0, 0, 0, 9, 'a', 'b'};
    pkt_add_data(p, bytes, sizeof bytes);
    p->readpos = 6;
    const char* s;
    int len;
    pkt_get_str(p, &s, &len); // claims 9 bytes, holds 2
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(pkt_get_u32(p), 9u);
    EXPECT_EQ(pkt_get_u32(p), 0u); // two bytes left
    EXPECT_EQ(pkt_get_bool(p), 1);
    EXPECT_EQ(pkt_get_bool(p), 1);
    EXPECT_EQ(pkt_get_bool(p), 0);
    pkt_free(p);
    // A length with its top bit set is no string.
    p = pkt2_begin(94);
    const unsigned char top[] = {0x80, 0, 0, 0};
    pkt_add_data(p, top, 4);
    p->readpos = 6;
    pkt_get_str(p, &s, &len);
    EXPECT_EQ(s, nullptr);
    pkt_free(p);
}

// Each reader marks a packet too short for its field, and only such a
// packet; the mark stays through later reads that fit.
TEST(FieldReaders, AShortFieldMarksThePacketTruncated) {
    using Read = void (*)(sshpkt*);
    const Read u32 = [](sshpkt* p) { pkt_get_u32(p); };
    const Read boolean = [](sshpkt* p) { pkt_get_bool(p); };
    const Read str = [](sshpkt* p) { pkt_get_string(p); };
    const Read mpint = [](sshpkt* p) { bn_free(pkt_get_mpint(p)); };
    const Read skip = [](sshpkt* p) { pkt_skip(p, 16); };
    struct Row {
        Read read;
        std::string fields;
        bool truncated;
    } rows[] = {
        {u32, std::string("\0\0\0\x07", 4), false},
        {u32, std::string("\0\0\0", 3), true},
        {boolean, "\x01", false},
        {boolean, "", true},
        {str, std::string("\0\0\0\x02hi", 6), false},
        {str, std::string("\0\0\0\0", 4), false},
        {str, std::string("\0\0\0\x03hi", 6), true},
        {str, std::string("\0\0", 2), true},
        {str, std::string("\x80\0\0\0", 4), true},
        {mpint, std::string("\0\0\0\x01\x05", 5), false},
        {mpint, std::string("\0\0\0\x02\x05", 5), true},
        {skip, std::string(16, 'c'), false},
        {skip, std::string(15, 'c'), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fields.size());
        sshpkt* p = pkt2_begin(94);
        pkt_add_data(p, r.fields.data(), static_cast<int>(r.fields.size()));
        p->readpos = 6;
        r.read(p);
        EXPECT_EQ(p->truncated, r.truncated);
        pkt_free(p);
    }
    sshpkt* p = pkt2_begin(94);
    pkt_add_data(p, "\x01", 1);
    p->readpos = 6;
    pkt_get_u32(p);
    EXPECT_EQ(pkt_get_bool(p), 1);
    EXPECT_TRUE(p->truncated);
    pkt_free(p);
}

TEST(Mpint, MinimalBytesWithASignByteWhenNeeded) {
    struct Row {
        uint32_t value;
        std::vector<unsigned char> bytes;
    } rows[] = {{0, {}},
                {1, {1}},
                {0x7f, {0x7f}},
                {0x80, {0, 0x80}},
                {0x1234, {0x12, 0x34}},
                {0x80000000u, {0, 0x80, 0, 0, 0}}};
    for (const Row& r : rows) {
        bignum b = bn_from_int(r.value);
        int len;
        unsigned char* out = mpint2_to_bytes(b, &len);
        EXPECT_EQ(std::vector<unsigned char>(out, out + len), r.bytes) << r.value;
        std::free(out);
        bn_free(b);
    }
}

} // namespace

#include "ssh/compress/inflate.h"

namespace {

// The reader's side of "zlib": the decompressor alone.
const compress_desc kInflateOnly = {"zlib",  nullptr, nullptr, nullptr,         nullptr,
                                    nullptr, nullptr, nullptr, "zlib (RFC1950)"};

TEST_F(PacketTest, Ssh2DecompressionErrorIsFatal) {
    compress_desc desc = kInflateOnly;
    desc.decompress = sshcomp_decompress;
    // A good packet: zlib header, a stored block with type 94 and "ok",
    // then one whose deflate data is a block of type 3.
    std::string good = std::string("\x78\x9c\x00\x03\x00\xfc\xff", 7) + "\x5eok";
    std::string bad = "\x07";
    sshconn* in = NewConn();
    in->sccomp = &desc;
    in->sc_comp_ctx = sshcomp_decompress_new();
    auto raw = [](const std::string& payload) {
        int pad = 4;
        while ((5 + payload.size() + pad) % 8)
            ++pad;
        std::string s(4, '\0');
        put_u32_be(reinterpret_cast<unsigned char*>(s.data()),
                   static_cast<uint32_t>(1 + payload.size() + pad));
        return s + static_cast<char>(pad) + payload + std::string(static_cast<size_t>(pad), '\0');
    };
    std::vector<Got> got;
    ReadInto(in, raw(good), got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 94);
    EXPECT_EQ(got[0].payload, "ok");
    EXPECT_TRUE(Fatals().empty());
    ReadInto(in, raw(bad), got);
    EXPECT_EQ(got.size(), 1u);
    ASSERT_EQ(Fatals().size(), 1u);
    EXPECT_EQ(Fatals()[0], "Zlib decompression encountered invalid data");
    sshcomp_decompress_free(in->sc_comp_ctx);
    in->sccomp = nullptr;
}

} // namespace
