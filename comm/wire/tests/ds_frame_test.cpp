#include "comm/wire/ds_messages.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

namespace {

MB Frame(DSMsg& m, DWORD product = 0x11223344) {
    MB out;
    m.SerializeWith(out, product);
    return out;
}

TEST(DSFrame, PlainFrameLayout) {
    StringMsg m;
    m.m_strText = std::u16string(148, u'x'); // 4 + 298 = 302 bytes
    m.m_nCompressLevel = 0;
    m.m_nScramble = 0;
    m.m_hdr.dwFlags = 0xFF;
    m.m_hdr.dwSeq = 0x01020304;
    MB f = Frame(m);
    ASSERT_EQ(f.Length(), 28 + 302);
    const BYTE* p = f.Data();
    EXPECT_EQ(ReadBE32(p), DWORD(f.Length()));
    EXPECT_EQ(p[4], 0xD5);
    EXPECT_EQ(p[5], 29);
    EXPECT_EQ(ReadBE32(p + 6), 0x01020304u);
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(ReadBE32(p + 11), 0x0Fu);
    EXPECT_EQ((std::vector<BYTE>{p + 20, p + 24}), (std::vector<BYTE>{0x2E, 0x01, 0, 0}));
    EXPECT_EQ(DSChecksum(p, f.Length()), (p[24] << 8) | p[25]);
    EXPECT_NE((p[24] << 8) | p[25], 0);
    EXPECT_EQ(p[26] | p[27], 0);
}

TEST(DSFrame, CompressionThreshold) {
    struct Case {
        int bytes;
        bool compressed;
    } cases[] = {{100, false}, {101, true}};
    for (auto& c : cases) {
        DataMsg m; // 8 bytes of count and blob length, then the data
        m.m_nCount = 1;
        std::string a(size_t(c.bytes - 8), 'a');
        m.m_data.Append(a.data(), int(a.size()));
        MB f = Frame(m);
        EXPECT_EQ((m.m_hdr.dwFlags & DS_FLAG_COMPRESSED) != 0, c.compressed) << c.bytes;
        EXPECT_EQ(m.m_hdr.dwBodyLength, DWORD(c.bytes));
        DataMsg back;
        ASSERT_TRUE(back.Deserialize(f));
        EXPECT_EQ(back.m_data.Length(), c.bytes - 8);
    }
}

TEST(DSFrame, ChecksumRule) {
    ResultMsg m;
    m.m_nCode = 42;
    MB good = Frame(m);
    ResultMsg r;
    ASSERT_TRUE(r.Deserialize(good));
    EXPECT_EQ(r.m_nCode, 42);

    MB bad;
    bad.CopyFrom(good);
    bad.Data()[12] ^= 0x40; // a flag byte that changes nothing else
    EXPECT_FALSE(r.Deserialize(bad));
    // A stored checksum of 0 is not tested.
    bad.Data()[24] = bad.Data()[25] = 0;
    EXPECT_TRUE(r.Deserialize(bad));

    // Without the scramble flag the checksum is never tested.
    m.m_nScramble = 0;
    MB plain = Frame(m);
    plain.Data()[25] ^= 0xFF;
    EXPECT_TRUE(r.Deserialize(plain));
}

TEST(DSFrame, RefusedFrames) {
    StringMsg m;
    m.m_strText = std::u16string(400, u'q');
    MB good = Frame(m);
    auto refused = [&](auto change) {
        MB f;
        f.CopyFrom(good);
        change(f);
        StringMsg r;
        return !r.Deserialize(f);
    };
    EXPECT_TRUE(refused([](MB& f) { f.Data()[4] = 0xD6; }));
    EXPECT_TRUE(refused([](MB& f) { f.SetLength(20); }));
    // Total length past the bytes, or below the header and seed.
    EXPECT_TRUE(refused([](MB& f) { WriteBE32(f.Data(), DWORD(f.Length() + 1)); }));
    EXPECT_TRUE(refused([](MB& f) { WriteBE32(f.Data(), 30); }));
    // Body length of a compressed body: too large, or below the compressed size.
    auto bodyLength = [](MB& f, DWORD v) {
        for (int i = 0; i < 4; ++i)
            f.Data()[20 + i] = BYTE(v >> (8 * i));
        f.Data()[24] = f.Data()[25] = 0;
    };
    EXPECT_TRUE(refused([&](MB& f) { bodyLength(f, 0x01000000); }));
    EXPECT_TRUE(refused([&](MB& f) { bodyLength(f, 10); }));
    EXPECT_FALSE(refused([&](MB& f) { bodyLength(f, 0xFFFFFF); }));
}

TEST(DSFrame, FrontOfReceiveBuffer) {
    struct Case {
        std::vector<BYTE> bytes;
        FrameFront want;
    } cases[] = {
        {{0, 0, 0, 28}, FrameFront::Incomplete},
        {{0, 0, 0, 27, 0xD5}, FrameFront::Invalid},
        {{0, 0, 0, 28, 0xD5}, FrameFront::Incomplete},
        {{0x01, 0, 0, 0x20, 0xD5}, FrameFront::Invalid}, // past header, seed and 0xFFFFFF
        {{0x01, 0, 0, 0x1F, 0xD5}, FrameFront::Incomplete},
        {{0x80, 0, 0, 0, 0xD5}, FrameFront::Invalid},
        {{0, 0, 0, 5, 0xD6}, FrameFront::Invalid},
        {{0, 0, 0, 6, 0xD6, 1}, FrameFront::Complete},
        {{0, 0, 0, 10, 0xD6, 1}, FrameFront::Incomplete},
    };
    for (auto& c : cases) {
        MB mb;
        mb.Append(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(CheckFrameFront(mb), c.want) << int(c.bytes[3]);
    }
}

TEST(DSMessages, BodyRules) {
    // Detail 0 writes a 4-byte body; DataMsg with reply writes nothing.
    MB body;
    ResultMsg r;
    r.m_nCode = 5;
    r.Write(body, false);
    EXPECT_EQ(body.Length(), 4);
    DataMsg d;
    d.m_nCount = 3;
    MB empty;
    d.Write(empty, true);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_TRUE(d.Read(empty, true));

    // Message 27 only with flag 0x02.
    DeviceMessageMsg msg;
    msg.m_strText = u"hi";
    MB f = Frame(msg);
    DeviceMessageMsg back;
    EXPECT_FALSE(back.Deserialize(f));
    msg.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
    f = Frame(msg);
    EXPECT_TRUE(back.Deserialize(f));

    // Non-zero final byte reads as 1.
    MB reply;
    reply.PushString(u"");
    reply.Append(BYTE(5));
    reply.PushInt(22);
    reply.Append(BYTE(9));
    ReplyMsg rm;
    ASSERT_TRUE(rm.Read(reply, true));
    EXPECT_EQ(rm.m_bFinal, 1);
}

TEST(DSMessages, DataCounts) {
    auto body = [](LONG count, int extra) {
        MB mb;
        mb.PushInt(7);
        mb.PushInt(DWORD(count));
        std::string s(size_t(extra), 'z');
        mb.Append(s.data(), extra);
        return mb;
    };
    BinaryDataMsg b;
    MB all = body(-1, 6);
    ASSERT_TRUE(b.Read(all, false));
    EXPECT_EQ(b.m_data.Length(), 6);
    MB none = body(0, 6);
    ASSERT_TRUE(b.Read(none, false));
    EXPECT_EQ(b.m_data.Length(), 0);
    MB over = body(7, 6);
    EXPECT_FALSE(b.Read(over, false));
    MB neg = body(-2, 6);
    EXPECT_FALSE(b.Read(neg, false));

    DataMsg d;
    MB dneg = body(-5, 2);
    ASSERT_TRUE(d.Read(dneg, false));
    EXPECT_EQ(d.m_data.Length(), 0);

    // A file block whose data is longer than the rest of the body fails.
    MB fb;
    fb.PushInt(0x40000);
    fb.PushInt(0);
    fb.PushInt(100);
    fb.Append("abc", 3);
    FileBlockMsg blk;
    EXPECT_FALSE(blk.Read(fb, false));
}

TEST(DSMessages, FileListCarriesTheVolumesFreeSpace) {
    ce::testing::FreshDevice device;
    FileListMsg m;
    m.m_strFolder = u"\\";
    MB body;
    m.Write(body, false);
    EXPECT_GT(m.m_qwFreeSpace, 0u);
    FileListMsg back;
    ASSERT_TRUE(back.Read(body, false));
    EXPECT_EQ(back.m_qwFreeSpace, m.m_qwFreeSpace);
    EXPECT_EQ(back.m_strFolder, u"\\");
}

TEST(DSMessages, UiRequestLayouts) {
    // Path, then 28 bytes in which no valid string follows: legacy.
    MB legacy;
    legacy.PushString(u"\\p");
    for (int i = 0; i < 7; ++i)
        legacy.PushInt(DWORD(i == 0 ? 1 : i));
    UiRequestMsg m;
    ASSERT_TRUE(m.Read(legacy, false));
    EXPECT_EQ(m.m_bLegacy, 1);
    EXPECT_EQ(m.m_nSelector, 1);
    EXPECT_EQ(m.m_dwFlags, 1u);
    EXPECT_EQ(m.m_nValueC, 6);

    // Written in the current layout with selector 7: read as legacy.
    UiRequestMsg seven;
    seven.m_nSelector = 7;
    MB body;
    seven.Write(body, false);
    UiRequestMsg back;
    ASSERT_TRUE(back.Read(body, false));
    EXPECT_EQ(back.m_bLegacy, 1);

    UiRequestMsg copy;
    m.m_data.Append("12", 2);
    copy.Copy(m);
    EXPECT_EQ(copy.m_data.Length(), 2);
    EXPECT_EQ(copy.m_nValueC, 6);
}

} // namespace
