#include "ce/runtime/format.h"
#include "ce/runtime/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct Case {
    std::u16string got;
    std::u16string want;
};

void Check(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + ce::Utf16ToUtf8(cases[i].want));
        EXPECT_EQ(ce::Utf16ToUtf8(cases[i].got), ce::Utf16ToUtf8(cases[i].want));
    }
}

using ce::Format;

TEST(Format, Integers) {
    Check({
        {Format(u"%d %i %u", -42, 7, 4000000000u), u"-42 7 4000000000"},
        {Format(u"%x %X %o", 0xbeefu, 0xbeefu, 8u), u"beef BEEF 10"},
        {Format(u"%08x|%08X|%0X|%8X|%02X|%03u", 0xabu, 0xabu, 0u, 0xabu, 5u, 7u),
         u"000000ab|000000AB|0|      AB|05|007"},
        {Format(u"%02x%04x%04X", 0xfu, 0x12u, 0xa5u), u"0f001200A5"},
        {Format(u"%ld %lu %lx", -5L, 4294967295UL, 0xffUL), u"-5 4294967295 ff"},
        {Format(u"%I64d %I64u %I64x %I64X", -9000000000LL, 18446744073709551615ULL,
                0x123456789abULL, 0x123456789abULL),
         u"-9000000000 18446744073709551615 123456789ab 123456789AB"},
        {Format(u"%lld %llu", LLONG_MIN, 1ULL << 63), u"-9223372036854775808 9223372036854775808"},
        {Format(u"%d %d", INT_MIN, INT_MAX), u"-2147483648 2147483647"},
        {Format(u"%hd %hu", 70000, 70000), u"4464 4464"},
    });
}

TEST(Format, FlagsWidthPrecision) {
    Check({
        {Format(u"[%5d][%-5d][%05d][%+d][% d][%+d]", 42, 42, -42, 42, 42, -1),
         u"[   42][42   ][-0042][+42][ 42][-1]"},
        {Format(u"[%.3d][%8.3d][%-8.3x][%08.3d]", 5, 5, 0xau, 5),
         u"[005][     005][00a     ][     005]"},
        {Format(u"[%#x][%#X][%#o][%#x]", 255u, 255u, 8u, 0u), u"[0xff][0XFF][010][0]"},
        {Format(u"[%.0d][%.0x]", 0, 0u), u"[][]"},
        {Format(u"[%*d][%-*d][%*d]", 4, 1, 4, 2, -4, 3), u"[   1][2   ][3   ]"},
        {Format(u"[%.*d][%.*s]", 3, 7, 2, u"abcdef"), u"[007][ab]"},
        {Format(u"[%5s][%-5s][%.2s][%5.1s]", u"ab", u"ab", u"abc", u"xyz"),
         u"[   ab][ab   ][ab][    x]"},
        {Format(u"%5%|%%"), u"%|%"},
    });
}

TEST(Format, StringsAndCharactersByFormatKind) {
    // Wide format: %s wide, %S/%hs narrow, %ls wide.
    Check({
        {Format(u"%s|%S|%hs|%ls", u"w\u00e9", "n\xe9", "h", u"l"), u"w\u00e9|n\u00e9|h|l"},
        {Format(u"%c%C%lc%hc", u'\u0160', 'x', u'y', 'z'), u"\u0160xyz"},
        {Format(u"SSID=%S", "Cafe\x80"), u"SSID=Cafe\u20ac"},
        {Format(u"[%s][%S][%.3s]", static_cast<const WCHAR*>(nullptr),
                static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr)),
         u"[(null)][(null)][(nu]"},
        {Format(u"[%3c][%-3c]", u'a', u'b'), u"[  a][b  ]"},
    });
    // Narrow format: %s narrow, %S/%ls wide (unmappable characters become '?').
    EXPECT_EQ(ce::FormatNarrow("%s|%S|%ls|%hs", "n", u"w\u20ac\u4e00", u"l", "h"), "n|w\x80?|l|h");
    EXPECT_EQ(ce::FormatNarrow("%c%C|%.*s|%s", 'a', u'\u00e9', 3, "abcdef",
                               static_cast<const char*>(nullptr)),
              "a\xe9|abc|(null)");
}

TEST(Format, PointersFloatsCountsAndUnknowns) {
    auto p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x12ab));
    int count = -1;
    Check({
        {Format(u"%p", p), u"000012AB"},
        {Format(u"%.2f %e %g", 3.14159, 1.5, 0.25), u"3.14 1.500000e+00 0.25"},
        {Format(u"ab%ncd", &count), u"abcd"},
        {Format(u"%A%k|%", 5), u"%A%k|%"},
    });
    EXPECT_EQ(count, 2);
}

TEST(Format, CountedTruncation) {
    struct Row {
        std::size_t count;
        int ret;
        std::u16string buf; // what the buffer holds, up to `count`
    };
    for (const Row& r :
         {Row{10, 5, std::u16string(u"hello\0####", 10)}, Row{6, 5, std::u16string(u"hello\0", 6)},
          Row{5, 5, u"hello"}, // exactly full: no NUL
          Row{4, -1, u"hell"}, Row{0, -1, u""}}) {
        SCOPED_TRACE(r.count);
        WCHAR buf[12];
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(_snwprintf(buf, r.count, u"%s", u"hello"), r.ret);
        EXPECT_EQ(std::u16string(buf, r.count), r.buf);
        EXPECT_EQ(buf[r.count], u'#'); // nothing past the count
    }
    char nb[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(_snprintf(nb, 3, "%d", 12345), -1);
    EXPECT_EQ(std::string(nb, 4), "123#");
    EXPECT_EQ(_snprintf(nb, 4, "%d", 12), 2);
    EXPECT_STREQ(nb, "12");
}

TEST(Format, ThousandCharacterLine) {
    // A 1000-character buffer filled by a longer message keeps exactly 1000.
    std::u16string longText(1500, u'x');
    std::vector<WCHAR> buf(1001, 0);
    EXPECT_EQ(_snwprintf(buf.data(), 1000, u"%s", longText.c_str()), -1);
    buf[1000] = 0;
    EXPECT_EQ(std::u16string(buf.data()).size(), 1000u);
    std::u16string exact(999, u'y');
    EXPECT_EQ(_snwprintf(buf.data(), 1000, u"%s", exact.c_str()), 999);
    EXPECT_EQ(buf[999], 0);
    EXPECT_EQ(ce::Format(u"%s%s", longText.c_str(), longText.c_str()).size(), 3000u);
}

TEST(Format, UncountedForms) {
    WCHAR buf[64];
    EXPECT_EQ(swprintf(buf, u"%04d/%02d/%02d(0x%08x): %s", 2024, 3, 9, 0xbeefu, u"go"), 26);
    EXPECT_EQ(std::u16string(buf), u"2024/03/09(0x0000beef): go");
    EXPECT_EQ(wsprintf(buf, u"%d-%s", 1, u"a"), 3);
    EXPECT_EQ(std::u16string(buf), u"1-a");
}

} // namespace
