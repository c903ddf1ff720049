#include "platform/net/wifi_key_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Scramble(const std::u16string& key, int* length = nullptr) {
    WCHAR out[kKeyTextChars] = {};
    int n = ScrambleKeyText(out, key.c_str());
    if (length) *length = n;
    return n < 0 ? std::u16string() : std::u16string(out);
}

int Unscramble(const std::u16string& text, std::u16string* key = nullptr) {
    WCHAR out[kKeyTextChars] = {};
    int n = UnscrambleKeyText(out, text.c_str());
    if (key) *key = out;
    return n;
}

// Reads block byte i of a scrambled text (the table and salt stay hidden:
// flipping a digit pair changes exactly that byte).
std::u16string FlipByte(std::u16string text, size_t i, int bits) {
    auto digit = [](WCHAR c) { return c <= u'9' ? c - u'0' : c - u'A' + 10; };
    int v = digit(text[2 * i]) << 4 | digit(text[2 * i + 1]);
    v ^= bits;
    const char16_t* d = u"0123456789ABCDEF";
    text[2 * i] = d[v >> 4];
    text[2 * i + 1] = d[v & 15];
    return text;
}

TEST(WiFiKeyText, KeysRoundTripWithTheBlockLength) {
    struct Case {
        std::u16string key;
        int utf8Bytes;
    } cases[] = {
        {u"", 0},
        {u"a", 1},
        {u"1234567", 7},  // 8 + 8 = 16 bytes
        {u"12345678", 8}, // 8 + 9 -> 24 bytes
        {u"0x0123456789", 12},
        {u"Gr\u00fc\u00dfe", 7},   // two 2-byte characters
        {u"\u20ac\u20ac key", 10}, // 3-byte characters
        {u"\U0001F511 emoji", 10}, // a surrogate pair: 4 UTF-8 bytes
        {std::u16string(63, u'p'), 63},
        {std::u16string(119, u'k'), 119}, // the longest that fits: 128 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.key));
        int length = 0;
        std::u16string text = Scramble(c.key, &length);
        int block = (8 + c.utf8Bytes + 1 + 7) / 8 * 8;
        ASSERT_EQ(length, 2 * block);
        ASSERT_EQ(int(text.size()), 2 * block);
        EXPECT_EQ(text.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
        std::u16string back;
        EXPECT_EQ(Unscramble(text, &back), c.utf8Bytes);
        EXPECT_EQ(back, c.key);
    }
}

TEST(WiFiKeyText, TheSameKeyScramblesDifferently) {
    ce::DeviceSrand(7);
    std::u16string a = Scramble(u"secret-key"), b = Scramble(u"secret-key");
    EXPECT_NE(a, b);
    std::u16string key;
    EXPECT_EQ(Unscramble(a, &key), 10);
    EXPECT_EQ(key, u"secret-key");
    EXPECT_EQ(Unscramble(b, &key), 10);
    EXPECT_EQ(key, u"secret-key");
}

TEST(WiFiKeyText, KeysOf120BytesOrMoreAreRefused) {
    int length = 0;
    EXPECT_EQ(Scramble(std::u16string(120, u'k'), &length), u"");
    EXPECT_EQ(length, -1);
    // 60 two-byte characters are 120 bytes.
    EXPECT_EQ(Scramble(std::u16string(60, u'\u00e9'), &length), u"");
    EXPECT_EQ(length, -1);
}

TEST(WiFiKeyText, BadTextsAreRefused) {
    std::u16string good = Scramble(u"abcdefg"); // 32 characters, key length 7
    ASSERT_EQ(good.size(), 32u);
    std::u16string lower = good;
    for (auto& c : lower)
        if (c >= u'A' && c <= u'F') c = c - u'A' + u'a';
    ASSERT_NE(lower, good) << "the text has letters";
    std::u16string changed = good;
    changed[20] = changed[20] == u'0' ? u'1' : u'0';
    struct Case {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"odd length", good.substr(0, 31)},
        {"shorter than 16", good.substr(0, 14)},
        {"empty", u""},
        {"one digit changed", changed},
        {"lower-case letters", lower},
        {"not hex", std::u16string(32, u'G')},
        {"length 8 leaves no room for the NUL", FlipByte(good, 5, 7 ^ 8)},
        {"length past the block", FlipByte(good, 5, 7 ^ 20)},
        {"length 260 or more", FlipByte(good, 4, 0x01)},
        {"checksum", FlipByte(good, 7, 0x01)},
        {"NUL replaced", FlipByte(good, 15, 0x41)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string key = u"untouched";
        EXPECT_EQ(Unscramble(c.text, &key), -1);
        EXPECT_EQ(key, u"");
    }
}

TEST(WiFiKeyText, AKeyWhoseNulIsPastTheStoredLengthIsCut) {
    // A stored length shorter than the text: the key is cut there, and the
    // checksum (of the whole key) no longer fits.
    std::u16string good = Scramble(u"abcdefg");
    EXPECT_EQ(Unscramble(FlipByte(good, 5, 7 ^ 3)), -1);
}

} // namespace
