#include "comm/wire/message_buffer.h"

#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> Bytes(const MB& mb) {
    return {mb.Data(), mb.Data() + mb.Length()};
}

MB FromBytes(std::vector<BYTE> v) {
    MB mb;
    mb.Append(v.data(), int(v.size()));
    return mb;
}

TEST(MB, StringsEncodeWithByteCountAndTerminator) {
    MB mb;
    ASSERT_TRUE(mb.PushString(u""));
    ASSERT_TRUE(mb.PushString(u"Ab"));
    EXPECT_EQ(Bytes(mb), (std::vector<BYTE>{0, 0, 0, 2, 0, 0, 0, 0, 0, 6, 'A', 0, 'b', 0, 0, 0}));
    std::u16string s = u"junk";
    ASSERT_TRUE(mb.PopString(s));
    EXPECT_EQ(s, u"");
    ASSERT_TRUE(mb.PopString(s));
    EXPECT_EQ(s, u"Ab");
    EXPECT_FALSE(mb.PopString(s));
}

TEST(MB, VarIntsAreLeb128) {
    struct Case {
        DWORD v;
        std::vector<BYTE> bytes;
    } cases[] = {{0, {0}}, {300, {0xAC, 0x02}}, {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
    for (auto& c : cases) {
        MB mb;
        mb.PushVarInt(c.v);
        EXPECT_EQ(Bytes(mb), c.bytes);
        DWORD v = 1;
        ASSERT_TRUE(mb.PopVarInt(v));
        EXPECT_EQ(v, c.v);
    }
    // Groups past 32 bits are consumed and ignored; a cut varint fails.
    MB longer = FromBytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x07});
    DWORD v;
    ASSERT_TRUE(longer.PopVarInt(v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(longer.ReadPos(), 7);
    MB cut = FromBytes({0x80, 0x80});
    EXPECT_FALSE(cut.PopVarInt(v));
}

TEST(MB, IntegersAreBigEndian) {
    MB mb;
    mb.PushInt(0x01020304);
    mb.Append(BYTE(0xFE));
    EXPECT_EQ(Bytes(mb), (std::vector<BYTE>{1, 2, 3, 4, 0xFE}));
    SHORT s;
    ASSERT_TRUE(mb.PopShort(s));
    EXPECT_EQ(s, 0x0102);
    LONG l;
    EXPECT_FALSE(mb.PopInt(l));
    EXPECT_EQ(mb.ReadPos(), 2);
}

TEST(MB, BlobCountsAreChecked) {
    MB mb = FromBytes({0, 0, 0, 9, 1, 2});
    const BYTE* p;
    int n;
    EXPECT_FALSE(mb.PopBlob(p, n));
    EXPECT_EQ(mb.ReadPos(), 4); // the count stays consumed
    MB neg = FromBytes({0xFF, 0xFF, 0xFF, 0xFE, 1, 2});
    EXPECT_FALSE(neg.PopBlob(p, n));
    MB ok = FromBytes({0, 0, 0, 2, 7, 8, 9});
    ASSERT_TRUE(ok.PopBlob(p, n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(p[1], 8);
    EXPECT_EQ(ok.Unread(), 1);
}

TEST(MB, StringBufCutsOrRefuses) {
    std::u16string longText(300, u'x');
    MB mb;
    mb.PushString(longText);
    mb.PushString(longText);
    WCHAR buf[260];
    ASSERT_TRUE(mb.PopStringBuf(buf, 260, false));
    EXPECT_EQ(std::u16string(buf), std::u16string(259, u'x'));
    EXPECT_FALSE(mb.PopStringBuf(buf, 260, true));
    // An unterminated odd-length count still yields a terminated buffer.
    MB odd = FromBytes({0, 0, 0, 3, 'a', 0, 'b'});
    ASSERT_TRUE(odd.PopStringBuf(buf, 260, false));
    EXPECT_EQ(std::u16string(buf), u"a");
}

TEST(MB, SkipStringValidates) {
    struct Case {
        std::vector<BYTE> bytes;
        bool ok;
    } cases[] = {
        {{0, 0, 0, 4, 'a', 0, 0, 0}, true},
        {{0, 0, 0, 2, 0, 0}, true},
        {{0, 0, 0, 4, 0, 0, 0, 0}, false},     // NUL inside
        {{0, 0, 0, 4, 'a', 0, 'b', 0}, false}, // no terminator
        {{0, 0, 0, 3, 'a', 0, 0}, false},      // odd
        {{0, 0, 0, 0}, false},
        {{0, 0, 0, 8, 'a', 0, 0, 0}, false}, // past the end
    };
    for (auto& c : cases) {
        MB mb = FromBytes(c.bytes);
        EXPECT_EQ(mb.SkipString(), c.ok);
        EXPECT_EQ(mb.ReadPos(), c.ok ? int(c.bytes.size()) : 4);
    }
}

TEST(MB, TransferAndCopy) {
    MB empty, other;
    EXPECT_TRUE(empty.TransferTo(other, -1));
    EXPECT_EQ(other.Length(), 0);
    MB mb = FromBytes({1, 2, 3, 4, 5});
    BYTE b;
    mb.PopByte(b);
    EXPECT_FALSE(mb.TransferTo(other, 5));
    ASSERT_TRUE(mb.TransferTo(other, -1));
    EXPECT_EQ(Bytes(other), (std::vector<BYTE>{2, 3, 4, 5}));
    EXPECT_EQ(mb.Unread(), 0);
    MB copy;
    copy.CopyFrom(mb);
    copy.CopyFrom(copy);
    EXPECT_EQ(Bytes(copy), Bytes(mb));
    EXPECT_EQ(copy.ReadPos(), 0);
    MB moved;
    copy.MoveTo(moved);
    EXPECT_EQ(copy.Data(), nullptr);
    EXPECT_EQ(Bytes(moved), Bytes(mb));
}

TEST(MB, RemoveFrontMessageAndFrameCompleteness) {
    MB mb = FromBytes({0, 0, 0, 6, 'a', 'b', 0, 0, 0, 6, 'c'});
    EXPECT_TRUE(IsFrameComplete(mb));
    mb.SetReadPos(8);
    ASSERT_TRUE(mb.RemoveFrontMessage());
    EXPECT_EQ(Bytes(mb), (std::vector<BYTE>{0, 0, 0, 6, 'c'}));
    EXPECT_EQ(mb.ReadPos(), 2);
    EXPECT_FALSE(IsFrameComplete(mb));
    EXPECT_FALSE(mb.RemoveFrontMessage());
    EXPECT_FALSE(IsFrameComplete(FromBytes({0, 0, 6})));
    EXPECT_FALSE(IsFrameComplete(FromBytes({0, 0, 0, 0, 1})));
    MB negative = FromBytes({0x80, 0, 0, 4, 1});
    EXPECT_FALSE(negative.RemoveFrontMessage());
    EXPECT_EQ(negative.Length(), 0);
}

TEST(MB, MakeRoomRefusesNegativeAndHugeCounts) {
    ce::testing::FreshDevice device;
    platform_testing::log_capture::Clear();
    MB mb;
    mb.PushInt(1);
    EXPECT_FALSE(mb.MakeRoom(-1));
    EXPECT_FALSE(mb.MakeRoom(0x7FFFFFFF));
    EXPECT_EQ(mb.Length(), 4);
    auto lines = platform_testing::log_capture::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("MB::MakeRoom:Error resizing ("), std::string::npos);
}

TEST(MB, PopDataGrowsOnlyWhenAllowed) {
    ce::testing::FreshDevice device;
    MB mb = FromBytes({1, 2, 3, 4});
    BYTE small[2];
    EXPECT_FALSE(mb.PopData(4, small, 2));
    BYTE* heap = nullptr;
    int size = 0;
    ASSERT_TRUE(mb.PopData(3, &heap, &size, true));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(heap[2], 3);
    EXPECT_FALSE(mb.PopData(2, &heap, &size, true));
    std::free(heap);
}

} // namespace

TEST(MessageBufferDropRead, DropsTheReadFrontOnlyWhenItOutweighsTheRest) {
    MB mb;
    mb.Append("abcdefgh", 8);
    mb.SetReadPos(3);
    mb.DropRead(false); // 3 read, 5 unread: stays
    EXPECT_EQ(mb.ReadPos(), 3);
    mb.SetReadPos(5);
    mb.DropRead(false); // 5 read, 3 unread: moved
    EXPECT_EQ(mb.ReadPos(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mb.Data()), size_t(mb.Length())), "fgh");
    mb.SetReadPos(1);
    mb.DropRead(true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mb.Data()), size_t(mb.Length())), "gh");
}
