#include "platform/config/name_value_list.h"

#include <gtest/gtest.h>

namespace {

std::string U8(const CString& text) {
    return ce::Utf16ToUtf8(text.str());
}

TEST(NameValueList, ParsesHeaderBodyAndFindsKeysByTheirWholeName) {
    struct Case {
        const char16_t* text;
        const char16_t* key;
        bool found;
        const char* value;
        const char* header;
    } cases[] = {
        {u"HDR;a=1;b=2", u"b", true, "2", "HDR"},
        {u"\"HDR\";a=1", u"A", true, "1", "HDR"},
        {u"a=1;b=2", u"a", true, "1", ""},
        {u"only", u"only", false, "", "only"},
        {u"ab=1;a=2", u"a", true, "2", ""}, // prefix of another key
        {u"abc=1", u"ab", false, "", ""},   // followed by a letter
        {u"a =1", u"a", true, "1", ""},     // blank before "="
        {u" ; ;a=1;;  b = 2", u"b", true, " 2", ""},
        {u"a=\"x;y\";b=3", u"a", true, "x;y", ""}, // ";" inside quotes
        {u"a=\"\";b=3", u"a", true, "", ""},
        {u"a=1;junk;b=2", u"b", true, "2", ""}, // a key ends at ";"
        {u"a=1;b", u"b", false, "", ""},
        {u"a=x=y", u"a", true, "x=y", ""},
        {u"", u"a", false, "", ""},
    };
    for (const Case& c : cases) {
        CNameValueList list;
        list.Parse(c.text);
        CString value = u"stale";
        EXPECT_EQ(list.Get(c.key, value) != 0, c.found) << U8(c.text);
        EXPECT_EQ(U8(value), c.value) << U8(c.text);
        EXPECT_EQ(U8(list.GetHeader()), c.header) << U8(c.text);
        if (*c.header && *c.text != u'"' &&
            std::u16string_view(c.text).find(u';') != std::u16string_view::npos) {
            EXPECT_EQ(U8(list.ToString()), U8(c.text));
        }
    }
}

TEST(NameValueList, SetReplacesAppendsAndRemoveShiftsTheIndex) {
    CNameValueList list;
    list.Parse(u"H;a=1;b=2;c=3");
    EXPECT_TRUE(list.Set(u"a", u"9", FALSE));
    EXPECT_EQ(U8(list.ToString()), "H;b=2;c=3;a=9");
    EXPECT_TRUE(list.Set(u"q", u"x;y", TRUE));
    EXPECT_EQ(U8(list.ToString()), "H;b=2;c=3;a=9;q=\"x;y\"");
    EXPECT_TRUE(list.Remove(u"c"));
    EXPECT_FALSE(list.Remove(u"c"));
    CString value;
    EXPECT_TRUE(list.Get(u"q", value));
    EXPECT_EQ(U8(value), "x;y");
    EXPECT_TRUE(list.Remove(u"q"));
    EXPECT_EQ(U8(list.ToString()), "H;b=2;a=9;");
    EXPECT_TRUE(list.Get(u"a", value));
    EXPECT_EQ(U8(value), "9");
    EXPECT_TRUE(list.SetFormat(u"f", u"%s-%d", u"x", 5));
    EXPECT_TRUE(list.SetInt(u"i", -7));
    EXPECT_TRUE(list.SetUInt(u"u", 4000000000u));
    EXPECT_EQ(U8(list.ToString()), "H;b=2;a=9;f=x-5;i=-7;u=4000000000");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(U8(list.ToString()), "");
}

TEST(NameValueList, QuoteCharactersInValuesCannotSplitTheList) {
    const char16_t* values[] = {u"x\";evil=1;y=\"", u"say \"hi", u"\"",
                                u"a;b=c",           u"\"\"",     u"plain"};
    for (const char16_t* v : values) {
        for (BOOL quote : {FALSE, TRUE}) {
            CNameValueList list;
            list.Set(u"name", v, quote);
            list.Set(u"after", u"1", FALSE);
            CNameValueList parsed;
            parsed.Parse(list.ToString());
            EXPECT_EQ(parsed.GetCount(), 2) << U8(list.ToString());
            CString value;
            EXPECT_TRUE(parsed.Get(u"name", value));
            EXPECT_EQ(U8(value), ce::Utf16ToUtf8(v)) << U8(list.ToString());
            EXPECT_FALSE(parsed.Get(u"evil", value));
            EXPECT_TRUE(parsed.Get(u"after", value));
        }
    }
    // Plain values keep their plain form.
    CNameValueList list;
    list.Set(u"a", u"1", FALSE);
    list.Set(u"b", u"two", TRUE);
    EXPECT_EQ(U8(list.ToString()), "a=1;b=\"two\"");
}

TEST(NameValueList, TypedGetters) {
    CNameValueList list;
    list.Parse(u"i=-12;d=4000000000;big=18446744073709551615;neg=-9000000000;t=1;f=0;txt=abc;"
               u"q=\"5\"");
    int i = 99;
    DWORD d = 0;
    ULONGLONG u = 0;
    LONGLONG s = 0;
    BYTE b = 7;
    EXPECT_TRUE(list.GetInt(u"i", &i));
    EXPECT_EQ(i, -12);
    EXPECT_TRUE(list.GetInt(u"txt", &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(list.GetInt(u"q", &i));
    EXPECT_EQ(i, 5);
    i = 99;
    EXPECT_FALSE(list.GetInt(u"none", &i));
    EXPECT_EQ(i, 99);
    EXPECT_TRUE(list.GetDWORD(u"d", &d));
    EXPECT_EQ(d, 4000000000u);
    EXPECT_TRUE(list.GetUInt64(u"big", &u));
    EXPECT_EQ(u, 18446744073709551615ull);
    EXPECT_FALSE(list.GetUInt64(u"txt", &u));
    EXPECT_TRUE(list.GetInt64(u"neg", &s));
    EXPECT_EQ(s, -9000000000ll);
    EXPECT_TRUE(list.GetBool(u"t", &b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(list.GetBool(u"f", &b));
    EXPECT_EQ(b, 0);

    WCHAR buffer[4];
    DWORD size = 4;
    EXPECT_TRUE(list.GetToBuffer(u"txt", buffer, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(U8(buffer), "abc");
    size = 3; // exactly as long as the value: no room for its NUL
    EXPECT_FALSE(list.GetToBuffer(u"txt", buffer, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 0);
    size = 4;
    EXPECT_FALSE(list.GetToBuffer(u"none", buffer, &size));
    EXPECT_EQ(size, 0u);
}

} // namespace
