#include "ce/runtime/cstring.h"
#include "ce/runtime/text.h"
#include "ce/runtime/wstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string U8(const CString& s) {
    return ce::Utf16ToUtf8(s.str());
}

TEST(CString, Construction) {
    EXPECT_EQ(U8(CString(u"abc")), "abc");
    EXPECT_EQ(U8(CString(static_cast<const WCHAR*>(nullptr))), "");
    EXPECT_EQ(U8(CString("caf\xe9 \x80")), "caf\u00e9 \u20ac"); // Windows-1252
    EXPECT_EQ(U8(CString(u'-', 3)), "---");
    EXPECT_EQ(U8(CString(u"abcdef", 3)), "abc");
    EXPECT_EQ(U8(CString(std::u16string(u"xy"))), "xy");
    CString s = u"a";
    s += u"b";
    s += u'c';
    s += CString("d");
    EXPECT_EQ(U8(s + u"e" + u'f'), "abcdef");
    EXPECT_EQ(U8(u"<" + s + u">"), "<abcd>");
    const WCHAR* p = s;
    EXPECT_EQ(wcslen(p), 4u);
}

TEST(CString, EditingTable) {
    struct Row {
        const char* name;
        const WCHAR* start;
        std::function<std::string(CString&)> op; // returns a result to check too
        const char* want;                        // "<result>|<string after>"
    };
    auto n = [](int v) { return std::to_string(v); };
    std::vector<Row> rows = {
        {"Mid", u"abcdef", [](CString& s) { return U8(s.Mid(2, 3)); }, "cde|abcdef"},
        {"Mid clamps", u"abc",
         [](CString& s) { return U8(s.Mid(1, 99)) + U8(s.Mid(5)) + U8(s.Mid(-2, 1)); }, "bca|abc"},
        {"Left/Right", u"abcdef",
         [](CString& s) {
             return U8(s.Left(2)) + U8(s.Right(2)) + U8(s.Left(99)) + U8(s.Right(-1));
         },
         "abefabcdef|abcdef"},
        {"Find", u"a.b.c",
         [&](CString& s) {
             return n(s.Find(u'.')) + n(s.Find(u'.', 2)) + n(s.Find(u"b.c")) + n(s.Find(u'z')) +
                    n(s.Find(u'.', 9)) + n(s.Find(u"", 5)) + n(s.ReverseFind(u'.')) +
                    n(s.FindOneOf(u"cb"));
         },
         "132-1-1532|a.b.c"},
        {"Span", u"123abc",
         [](CString& s) { return U8(s.SpanIncluding(u"0123456789")) + U8(s.SpanExcluding(u"b")); },
         "123123a|123abc"},
        {"Upper/Lower", u"Gr\u00fc\u00df \u0161",
         [](CString& s) {
             std::string r = U8(CString(s).MakeUpper());
             return r + U8(s.MakeLower());
         },
         "GR\u00dc\u00df \u0160gr\u00fc\u00df \u0161|gr\u00fc\u00df \u0161"},
        {"Reverse", u"abc",
         [](CString& s) {
             s.MakeReverse();
             return std::string();
         },
         "|cba"},
        {"Trim", u" \t x y \r\n",
         [](CString& s) {
             s.Trim();
             return std::string();
         },
         "|x y"},
        {"TrimLeft char", u"00120",
         [](CString& s) {
             s.TrimLeft(u'0');
             return std::string();
         },
         "|120"},
        {"TrimRight set", u"path\\/\\",
         [](CString& s) {
             s.TrimRight(u"\\/");
             return std::string();
         },
         "|path"},
        {"Trim set", u"\"q\"",
         [](CString& s) {
             s.Trim(u"\"");
             return std::string();
         },
         "|q"},
        {"Replace char", u"a-b-c", [&](CString& s) { return n(s.Replace(u'-', u'+')); }, "2|a+b+c"},
        {"Replace text", u"aXXbXXc", [&](CString& s) { return n(s.Replace(u"XX", u"-")); },
         "2|a-b-c"},
        {"Replace grow", u"aa", [&](CString& s) { return n(s.Replace(u"a", u"aa")); }, "2|aaaa"},
        {"Replace none", u"abc",
         [&](CString& s) { return n(s.Replace(u"", u"x")) + n(s.Replace(u"q", u"x")); }, "00|abc"},
        {"Remove", u"a b c ", [&](CString& s) { return n(s.Remove(u' ')); }, "3|abc"},
        {"Insert", u"ac",
         [&](CString& s) {
             std::string r = n(s.Insert(1, u'b'));
             return r + n(s.Insert(99, u"!"));
         },
         "34|abc!"},
        {"Delete", u"abcdef",
         [&](CString& s) {
             std::string r = n(s.Delete(1, 2));
             return r + n(s.Delete(2, 99));
         },
         "42|ad"},
        {"Delete past end", u"abc", [&](CString& s) { return n(s.Delete(5)); }, "3|abc"},
        {"SetAt", u"abc",
         [](CString& s) {
             s.SetAt(1, u'X');
             return std::string(1, static_cast<char>(s[2]));
         },
         "c|aXc"},
        {"Empty", u"abc",
         [](CString& s) {
             s.Empty();
             return std::string(s.IsEmpty() ? "e" : "x");
         },
         "e|"},
        {"Format", u"old",
         [](CString& s) {
             s.Format(u"%s=%d", u"k", 5);
             s.AppendFormat(u";%S", "n");
             return std::string();
         },
         "|k=5;n"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        CString s(r.start);
        std::string result = r.op(s);
        EXPECT_EQ(result + "|" + U8(s), r.want);
    }
}

TEST(CString, CompareAndCaseFree) {
    CString s(u"\u00c9t\u00e9");
    EXPECT_TRUE(s == u"\u00c9t\u00e9");
    EXPECT_TRUE(u"\u00c9t\u00e9" == s);
    EXPECT_TRUE(s != CString(u"\u00e9t\u00e9"));
    EXPECT_EQ(s.CompareNoCase(u"\u00e9T\u00c9"), 0);
    EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
    EXPECT_GT(CString(u"b").Compare(nullptr), 0);
    EXPECT_TRUE(CString(u"a") < CString(u"b"));
    EXPECT_TRUE(CString(u"a") < u"b");
    EXPECT_FALSE(u"a" < CString(u"a"));
    std::map<CString, int> ordered{{u"b", 2}, {u"a", 1}};
    EXPECT_EQ(ordered.begin()->second, 1);
}

TEST(CString, IndexErrorsThrow) {
    CString s(u"ab");
    EXPECT_EQ(s.GetAt(1), u'b');
    EXPECT_THROW(s.GetAt(2), std::out_of_range);
    EXPECT_THROW(s.GetAt(-1), std::out_of_range);
    EXPECT_THROW(s[5], std::out_of_range);
    EXPECT_THROW(s.SetAt(2, u'x'), std::out_of_range);
    int start = -1;
    EXPECT_THROW(s.Tokenize(u",", start), std::out_of_range);
}

TEST(CString, Tokenize) {
    CString s(u",,a,b;;c,");
    std::vector<std::string> tokens;
    int pos = 0;
    for (CString t = s.Tokenize(u",;", pos); pos != -1; t = s.Tokenize(u",;", pos))
        tokens.push_back(U8(t));
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    pos = 0;
    EXPECT_EQ(U8(CString(u";;").Tokenize(u";", pos)), "");
    EXPECT_EQ(pos, -1);
}

TEST(CString, Buffers) {
    CString s(u"abc");
    WCHAR* p = s.GetBuffer(10);
    wcscpy(p, u"longer text");
    // 11 characters written into room for 10 + NUL would overflow: keep to 10.
    p[10] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(U8(s), "longer tex");
    p = s.GetBuffer(4);
    p[2] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(U8(s), "lo");
    p = s.GetBufferSetLength(3);
    p[2] = u'!';
    s.ReleaseBuffer(3);
    EXPECT_EQ(U8(s), "lo!");
    s.GetBuffer(8);
    s.ReleaseBuffer(1);
    EXPECT_EQ(U8(s), "l");
}

TEST(CString, LoadStringThroughTheHook) {
    EXPECT_FALSE(CString().LoadString(225)); // no library holds it
    // The test program's own hook (the loaded libraries) comes back after.
    const ce::LoadStringHookFn installed = ce::g_loadStringHook;
    ce::g_loadStringHook = [](UINT id, std::u16string* out) {
        if (id != 225) return false;
        *out = u"Tagstage %d";
        return true;
    };
    CString s;
    EXPECT_TRUE(s.LoadString(225));
    EXPECT_EQ(U8(s), "Tagstage %d");
    EXPECT_EQ(U8(CString(MAKEINTRESOURCE(225))), "Tagstage %d");
    s.Format(225u, 7);
    EXPECT_EQ(U8(s), "Tagstage 7");
    EXPECT_FALSE(s.LoadString(1));
    EXPECT_EQ(U8(s), "Tagstage 7"); // a failed load leaves the text
    ce::g_loadStringHook = installed;
}

} // namespace
