#include "ce/ce.h"
#include "tools/cedev/reg_text.h"

#include <gtest/gtest.h>

using namespace cedev;

namespace {

std::vector<BYTE> Wide(std::u16string_view s, bool nul = true) {
    std::vector<BYTE> b;
    for (char16_t c : s) {
        b.push_back(static_cast<BYTE>(c & 0xFF));
        b.push_back(static_cast<BYTE>(c >> 8));
    }
    if (nul) b.insert(b.end(), {0, 0});
    return b;
}

TEST(RegText, ParsesKeysValuesAndDeletions) {
    const char text[] = "; comment\r\n"
                        "\r\n"
                        "[HKLM\\Software\\X]\r\n"
                        "\"Name\"=\"t\\u00e9xt\"\r\n"
                        "@=dword:c   \r\n"
                        "\"B\"=hex:01, 02,ff\n"
                        "\"M\"=multi:\"a\", \"b\"\n"
                        "\"E\"=expand:\"%x%\"\n"
                        "\"T\"=hex(1234):\n"
                        "\"Gone\"=-\n"
                        "[-HKEY_CURRENT_USER\\Old\\\"q\\\"\"]\n";
    std::vector<RegOp> ops;
    ParseError error;
    ASSERT_TRUE(ParseRegText(text, ops, error)) << error.line << ": " << error.message;
    ASSERT_EQ(ops.size(), 9u);
    EXPECT_EQ(ops[0].kind, RegOp::OpenKey);
    EXPECT_EQ(ops[0].line, 3);
    EXPECT_EQ(ops[0].key.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(ops[0].key.levels, (std::vector<std::u16string>{u"Software", u"X"}));
    EXPECT_EQ(ops[1].type, REG_SZ);
    EXPECT_EQ(ops[1].data, Wide(u"t\u00e9xt"));
    EXPECT_EQ(ops[2].name, u"");
    EXPECT_EQ(ops[2].data, (std::vector<BYTE>{0x0C, 0, 0, 0}));
    EXPECT_EQ(ops[3].data, (std::vector<BYTE>{1, 2, 0xFF}));
    EXPECT_EQ(ops[4].data, (std::vector<BYTE>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
    EXPECT_EQ(ops[5].type, REG_EXPAND_SZ);
    EXPECT_EQ(ops[6].type, 0x1234u);
    EXPECT_TRUE(ops[6].data.empty());
    EXPECT_EQ(ops[7].kind, RegOp::DeleteValue);
    EXPECT_EQ(ops[8].kind, RegOp::DeleteKey);
    EXPECT_EQ(ops[8].key.root, HKEY_CURRENT_USER);
    EXPECT_EQ(ops[8].key.levels, (std::vector<std::u16string>{u"Old", u"q\""}));
}

TEST(RegText, MalformedLinesNameTheirLine) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"\"v\"=\"x\"\n", 1, "outside a key"},
        {"[HKXX\\A]\n", 1, "unknown root"},
        {"[HKLM\\A\n", 1, "ends with ']'"},
        {"[HKLM\\A\\\\B]\n", 1, "empty key name"},
        {"[HKLM\\\"a\"b]\n", 1, "after a quoted key name"},
        {"[-HKLM]\n", 1, "root cannot be deleted"},
        {"[HKLM\\A]\n\"v\"=dword:123456789\n", 2, "dword"},
        {"[HKLM\\A]\n\"v\"=dword:\n", 2, "dword"},
        {"[HKLM\\A]\n\"v\"=hex:1,2\n", 2, "two hexadecimal digits"},
        {"[HKLM\\A]\n\"v\"=hex:01,\n", 2, "two hexadecimal digits"},
        {"[HKLM\\A]\n\"v\"=hex:0102\n", 2, "','"},
        {"[HKLM\\A]\n\"v\"=hex(zz):00\n", 2, "type"},
        {"[HKLM\\A]\n\"v\"=\"abc\n", 2, "closing quote"},
        {"[HKLM\\A]\n\"v\"=\"a\\qb\"\n", 2, "unknown escape"},
        {"[HKLM\\A]\n\"v\"=\"\\u12\"\n", 2, "four hexadecimal"},
        {"[HKLM\\A]\n\"v\"=\"\xff\"\n", 2, "UTF-8"},
        {"[HKLM\\A]\n\"v\"=\"\xc0\x80\"\n", 2, "UTF-8"},
        {"[HKLM\\A]\n\"v\"=\"x\" more\n", 2, "after the closing quote"},
        {"[HKLM\\A]\n\"v\" = \"x\"\n", 2, "'='"},
        {"[HKLM\\A]\n\"v\"=multi:\"a\",\n", 2, "after ','"},
        {"[HKLM\\A]\n\"v\"=multi:\"a\" \"b\"\n", 2, "','"},
        {"[HKLM\\A]\n\"v\"=text\n", 2, "unknown value data"},
        {"[HKLM\\A]\n\"a\\0b\"=\"x\"\n", 2, "NUL"},
        {"[HKLM\\A]\nv=1\n", 2, "expected [KEY]"},
        {"[HKLM\\A]\n\n; fine\n[-HKLM\\A]\n\"v\"=-\n", 5, "outside a key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<RegOp> ops;
        ParseError error;
        EXPECT_FALSE(ParseRegText(c.text, ops, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        EXPECT_TRUE(ops.empty());
    }
}

TEST(RegText, ValueLinesRoundTripAndPickTheReadableForm) {
    struct Case {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
        const char* line;
    };
    const Case cases[] = {
        {u"Name", REG_SZ, Wide(u"text"), "\"Name\"=\"text\""},
        {u"", REG_SZ, Wide(u""), "@=\"\""},
        {u"q\"\\\t", REG_SZ, Wide(u"\u00e9\u20ac\U0001F600"),
         "\"q\\\"\\\\\\t\"=\"\u00e9\u20ac\U0001F600\""},
        {u"lone", REG_SZ, Wide(u"\xD800x\x01"), "\"lone\"=\"\\uD800x\\u0001\""},
        {u"Unterminated", REG_SZ, Wide(u"hi", false), "\"Unterminated\"=hex(1):68,00,69,00"},
        {u"Inner", REG_SZ, Wide(std::u16string(u"a\0b", 3)),
         "\"Inner\"=hex(1):61,00,00,00,62,00,00,00"},
        {u"N", REG_DWORD, {0x0C, 0, 0, 0}, "\"N\"=dword:0000000c"},
        {u"Short", REG_DWORD, {1, 2}, "\"Short\"=hex(4):01,02"},
        {u"B", REG_BINARY, {}, "\"B\"=hex:"},
        {u"M", REG_MULTI_SZ, Wide(std::u16string(u"a\0b\0", 4)), "\"M\"=multi:\"a\",\"b\""},
        {u"Empty", REG_MULTI_SZ, Wide(u""), "\"Empty\"=multi:"},
        {u"Gap", REG_MULTI_SZ, Wide(std::u16string(u"a\0\0b\0", 5)),
         "\"Gap\"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00"},
        {u"E", REG_EXPAND_SZ, Wide(u"%TEMP%\\x"), "\"E\"=expand:\"%TEMP%\\\\x\""},
        {u"None", REG_NONE, {}, "\"None\"=hex(0):"},
        {u"Big", 0xFFFFFFFF, {0xAB}, "\"Big\"=hex(ffffffff):ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = FormatValueLine(c.name, c.type, c.data);
        EXPECT_EQ(line, c.line);
        std::vector<RegOp> ops;
        ParseError error;
        ASSERT_TRUE(ParseRegText("[HKU\\K]\n" + line + "\n", ops, error)) << error.message;
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[1].name, c.name);
        EXPECT_EQ(ops[1].type, c.type);
        EXPECT_EQ(ops[1].data, c.data);
    }
}

TEST(RegText, KeyPathsRoundTrip) {
    const std::vector<std::u16string> names = {u"plain name", u" lead and trail ", u"\"quoted",
                                               u"tab\there",  u"\xDC00",           u"a]b",
                                               u"a\"b",       u"\u00c4rger"};
    for (const auto& n : names) {
        KeyPath path{HKEY_CLASSES_ROOT, {u"Top", n, u"end"}};
        std::string text = FormatKeyPath(path);
        SCOPED_TRACE(text);
        KeyPath back;
        std::string error;
        ASSERT_TRUE(ParseKeyPath(text, back, error)) << error;
        EXPECT_EQ(back.root, HKEY_CLASSES_ROOT);
        EXPECT_EQ(back.levels, path.levels);
        std::vector<RegOp> ops;
        ParseError perr;
        ASSERT_TRUE(ParseRegText("[" + text + "]\n", ops, perr)) << perr.message;
        EXPECT_EQ(ops[0].key.levels, path.levels);
    }
}

} // namespace
