#include "ce/runtime/random.h"
#include "ce/runtime/text.h"
#include "ce/runtime/wstring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string U8(const WCHAR* s) {
    return s ? ce::Utf16ToUtf8(s) : "(null)";
}

TEST(WString, CopyCatCompareSearch) {
    WCHAR buf[16];
    wcscpy(buf, u"abc");
    wcscat(buf, u"def");
    EXPECT_EQ(wcslen(buf), 6u);
    wcsncat(buf, u"ghijk", 2);
    EXPECT_EQ(U8(buf), "abcdefgh");
    WCHAR pad[6];
    wcsncpy(pad, u"ab", 6);
    EXPECT_EQ(pad[2], 0);
    EXPECT_EQ(pad[5], 0);
    wcsncpy(pad, u"abcdefgh", 3);
    EXPECT_EQ(pad[2], u'c');
    EXPECT_EQ(pad[3], 0); // left from before: wcsncpy does not terminate

    EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
    EXPECT_GT(wcscmp(u"\u00e9", u"z"), 0); // unsigned 16-bit order
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);

    const WCHAR* s = u"a\\b\\c.txt";
    EXPECT_EQ(wcschr(s, u'\\') - s, 1);
    EXPECT_EQ(wcsrchr(s, u'\\') - s, 3);
    EXPECT_EQ(wcschr(s, 0) - s, 9);
    EXPECT_EQ(wcschr(s, u'z'), nullptr);
    EXPECT_EQ(wcsstr(s, u"c.t") - s, 4);
    EXPECT_EQ(wcsstr(s, u""), s);
    EXPECT_EQ(wcsstr(s, u"txt!"), nullptr);
    EXPECT_EQ(wcspbrk(s, u".\\") - s, 1);
    EXPECT_EQ(wcsspn(u"  \tx", u" \t"), 3u);
    EXPECT_EQ(wcscspn(u"key=value", u"=:"), 3u);
    EXPECT_EQ(wcscspn(u"key", u"=:"), 3u);
}

TEST(WString, CaseFreeOnLatin1AndWindows1252Letters) {
    struct Row {
        const WCHAR* a;
        const WCHAR* b;
    };
    for (const Row& r : {Row{u"\u00c9COLE", u"\u00e9cole"}, Row{u"STRA\u00dfE", u"stra\u00dfe"},
                         Row{u"\u0160KODA \u017d", u"\u0161koda \u017e"},
                         Row{u"\u0152UVRE \u0178", u"\u0153uvre \u00ff"},
                         Row{u"\u00de\u00d8\u00c6", u"\u00fe\u00f8\u00e6"},
                         Row{u"\u041f\u0420\u0418", u"\u043f\u0440\u0438"}}) {
        SCOPED_TRACE(U8(r.a));
        EXPECT_EQ(_wcsicmp(r.a, r.b), 0);
        EXPECT_EQ(_wcsnicmp(r.a, r.b, 3), 0);
    }
    // Not letters with case: multiplication and division signs stay apart.
    EXPECT_NE(_wcsicmp(u"\u00d7", u"\u00f7"), 0);
    EXPECT_LT(_wcsicmp(u"apple", u"BANANA"), 0);
    EXPECT_EQ(_wcsnicmp(u"HELLOx", u"helloY", 5), 0);
    EXPECT_NE(_wcsnicmp(u"HELLOx", u"helloY", 6), 0);

    WCHAR text[] = u"Gr\u00fc\u00dfe \u0153 \u00ff \u00b5 42";
    // sharp s has no one-unit upper case; micro sign's is capital mu
    EXPECT_EQ(U8(_wcsupr(text)), U8(u"GR\u00dc\u00dfE \u0152 \u0178 \u039c 42"));
    EXPECT_EQ(U8(_wcslwr(text)), U8(u"gr\u00fc\u00dfe \u0153 \u00ff \u03bc 42"));
    EXPECT_EQ(towupper(u'\u03c2'), u'\u03a3');
    EXPECT_EQ(towlower(u'\u0130'), u'\u0130');
}

TEST(WString, CharacterClasses) {
    for (char16_t c : {u' ', u'\t', u'\r', u'\n', u'\u00a0', u'\u3000'})
        EXPECT_TRUE(iswspace(c));
    for (char16_t c : {u'a', u'0', u'_', u'\u00b7'})
        EXPECT_FALSE(iswspace(c));
    EXPECT_TRUE(iswdigit(u'7'));
    EXPECT_FALSE(iswdigit(u'\u0663'));
    for (char16_t c : {u'a', u'Z', u'\u00e9', u'\u00df', u'\u0161', u'\u0416'})
        EXPECT_TRUE(iswalpha(c));
    for (char16_t c : {u'1', u'-', u'\u00d7', u'\u00f7'})
        EXPECT_FALSE(iswalpha(c));
}

TEST(WString, TextToNumbers) {
    struct Row {
        const WCHAR* text;
        long long i64;
        int i;
        long l;
        unsigned long ul;
    };
    for (const Row& r : {
             Row{u"  42abc", 42, 42, 42, 42},
             Row{u"-17", -17, -17, -17, 4294967279UL},
             Row{u"+5", 5, 5, 5, 5},
             Row{u"abc", 0, 0, 0, 0},
             Row{u"", 0, 0, 0, 0},
             Row{u"99999999999", 99999999999LL, 2147483647, 2147483647, 4294967295UL},
             Row{u"-99999999999", -99999999999LL, -2147483647 - 1, -2147483647L - 1, 4294967295UL},
             Row{u"9223372036854775808", 9223372036854775807LL, 2147483647, 2147483647,
                 4294967295UL},
         }) {
        SCOPED_TRACE(U8(r.text));
        EXPECT_EQ(_wtoi64(r.text), r.i64);
        EXPECT_EQ(_wtoi(r.text), r.i);
        EXPECT_EQ(_wtol(r.text), r.l);
        EXPECT_EQ(wcstoul(r.text, nullptr, 10), r.ul);
    }
    WCHAR* end = nullptr;
    const WCHAR* hex = u"0x1fZ";
    EXPECT_EQ(wcstol(hex, &end, 16), 31);
    EXPECT_EQ(end - hex, 4);
    EXPECT_EQ(wcstol(hex, &end, 0), 31);
    EXPECT_EQ(wcstol(u"017", nullptr, 0), 15);
    EXPECT_EQ(wcstoul(u"ffffffff", nullptr, 16), 0xffffffffUL);
    const WCHAR* none = u"  xyz";
    EXPECT_EQ(wcstol(none, &end, 10), 0);
    EXPECT_EQ(end, none); // nothing parsed: end is the start
    EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), 18446744073709551615ULL);
}

TEST(WString, NumbersToText) {
    WCHAR buf[70];
    EXPECT_EQ(U8(_itow(-123, buf, 10)), "-123");
    EXPECT_EQ(U8(_itow(-1, buf, 16)), "ffffffff");
    EXPECT_EQ(U8(_ultow(4294967295UL, buf, 10)), "4294967295");
    EXPECT_EQ(U8(_ultow(5, buf, 2)), "101");
    EXPECT_EQ(U8(_i64tow(-9223372036854775807LL - 1, buf, 10)), "-9223372036854775808");
    EXPECT_EQ(U8(_ui64tow(0, buf, 36)), "0");
    EXPECT_EQ(U8(_ui64tow(35, buf, 36)), "z");
}

TEST(WString, Scan) {
    unsigned long long u64 = 0;
    EXPECT_EQ(swscanf(u"18446744073709551615", u"%I64u", &u64), 1);
    EXPECT_EQ(u64, 18446744073709551615ULL);
    long long i64 = 0;
    EXPECT_EQ(swscanf(u" -9000000000", u"%I64d", &i64), 1);
    EXPECT_EQ(i64, -9000000000LL);

    int d = 0;
    unsigned u = 0, x = 0;
    WCHAR word[16] = {}, c = 0;
    EXPECT_EQ(swscanf(u"-12 34 ff name Z", u"%d %u %x %s %c", &d, &u, &x, word, &c), 5);
    EXPECT_EQ(d, -12);
    EXPECT_EQ(u, 34u);
    EXPECT_EQ(x, 0xffu);
    EXPECT_EQ(U8(word), "name");
    EXPECT_EQ(c, u'Z');

    char narrow[8] = {};
    WCHAR key[16] = {}, value[16] = {};
    EXPECT_EQ(swscanf(u"k=v w", u"%[^=]=%s %S", key, value, narrow), 3);
    EXPECT_EQ(U8(key), "k");
    EXPECT_EQ(U8(value), "v");
    EXPECT_STREQ(narrow, "w");

    int a = 0, b = 0;
    EXPECT_EQ(swscanf(u"12:x", u"%d:%d", &a, &b), 1); // stops at the mismatch
    EXPECT_EQ(swscanf(u"", u"%d", &a), -1);
    EXPECT_EQ(swscanf(u"abc", u"%d", &a), 0);
    EXPECT_EQ(swscanf(u"1234", u"%2d%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    EXPECT_EQ(swscanf(u"7 8", u"%*d %d", &a), 1);
    EXPECT_EQ(a, 8);
    WCHAR small[4] = {};
    EXPECT_EQ(swscanf(u"abcdef", u"%3s", small), 1);
    EXPECT_EQ(U8(small), "abc");
}

TEST(DeviceRandom, ClassicSequenceAndRange) {
    ce::DeviceSrand(1);
    // The generator of the device's C library from seed 1.
    EXPECT_EQ(ce::DeviceRand(), 41);
    EXPECT_EQ(ce::DeviceRand(), 18467);
    EXPECT_EQ(ce::DeviceRand(), 6334);
    ce::DeviceSrand(12345);
    int first = ce::DeviceRand();
    ce::DeviceSrand(12345);
    EXPECT_EQ(ce::DeviceRand(), first);
    for (int i = 0; i < 1000; ++i) {
        int r = ce::DeviceRand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, CE_RAND_MAX);
    }
    // Another thread's draws leave this thread's sequence alone.
    ce::DeviceSrand(7);
    int a = ce::DeviceRand();
    std::thread([] {
        for (int i = 0; i < 10; ++i)
            ce::DeviceRand();
    }).join();
    int b = ce::DeviceRand();
    ce::DeviceSrand(7);
    EXPECT_EQ(ce::DeviceRand(), a);
    EXPECT_EQ(ce::DeviceRand(), b);
}

} // namespace
