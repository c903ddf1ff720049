// The payload readers on cut and lying inputs: missing elements read as 0 or
// empty, never past the end.
#include "script/dm_client/dm_payload.h"

#include <gtest/gtest.h>

namespace {

MB Bytes(const std::string& s) {
    MB mb;
    mb.Append(s.data(), int(s.size()));
    return mb;
}

TEST(DMPayload, CutAndLyingCountsReadAsEmpty) {
    const std::string ab("\0\0\0\x06"
                         "a\0b\0\0\0",
                         10);
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string first;
        DWORD number;
        bool isShort;
    } cases[] = {
        {"whole", ab + std::string("\0\0\0\x09", 4), u"ab", 9, false},
        {"empty payload", "", u"", 0, true},
        {"cut count", std::string("\0\0", 2), u"", 0, true},
        {"count past the end",
         std::string("\0\0\0\x40"
                     "a\0",
                     6),
         u"", 0, true},
        {"huge count",
         std::string("\xff\xff\xff\xff"
                     "a\0",
                     6),
         u"", 0, true},
        {"odd count",
         std::string("\0\0\0\x03"
                     "a\0b",
                     7),
         u"a", 0, true},
        {"no terminator",
         std::string("\0\0\0\x02"
                     "a\0",
                     6),
         u"a", 0, true},
        {"cut number", ab + std::string("\0\x01", 2), u"ab", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MB mb = Bytes(c.bytes);
        DMArgs args(mb);
        EXPECT_EQ(args.String(), c.first);
        EXPECT_EQ(args.U32(), c.number);
        EXPECT_EQ(args.Short(), c.isShort);
        EXPECT_EQ(args.Byte(), 0);
        EXPECT_EQ(args.Blob(), "");
        EXPECT_EQ(args.Raw(), "");
    }
}

TEST(DMPayload, FindRecordLayout) {
    DMFindRecord r;
    r.attributes = 0x10 | kDMHasSubdirs;
    r.sizeLow = 0x01020304;
    r.objectId = 9;
    r.name = std::u16string(300, u'n');
    BYTE rec[kDMFindRecordSize];
    EncodeFindRecord(r, rec);
    EXPECT_EQ(rec[0], 0x10);
    EXPECT_EQ(rec[2], 0x80);
    EXPECT_EQ(rec[32], 0x04) << "size low, little-endian";
    EXPECT_EQ(rec[36], 9);
    EXPECT_EQ(rec[40 + 258 * 2], u'n');
    EXPECT_EQ(rec[40 + 259 * 2], 0) << "259 characters and the terminator";
    DMFindRecord back = DecodeFindRecord(rec);
    EXPECT_EQ(back.name.size(), 259u);
    EXPECT_EQ(back.attributes, r.attributes);
    EXPECT_EQ(back.sizeLow, r.sizeLow);
}

} // namespace
