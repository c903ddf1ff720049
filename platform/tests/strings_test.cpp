#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(StringsTest, SplitFirstTokenTable) {
    struct Case {
        LPCWSTR text;
        LPCWSTR delimiters;
        BOOL unescape;
        LPCWSTR head;
        LPCWSTR rest;
    } cases[] = {
        {u";;a;b", u";", FALSE, u"a", u"b"},
        {u"\"x;y\";z", u";", FALSE, u"x;y", u"z"},
        {u"  spaced  ,next", u",", FALSE, u"spaced", u"next"},
        {u"last", u";", FALSE, u"last", u""},
        {u";;", u";", FALSE, u"", u""},
        {u"say \\\"hi\\\";x", u";", TRUE, u"say \"hi\"", u"x"},
        {u"\"quoted\";x", u";", TRUE, u"quoted", u"x"},
        {u"a b", u" ;", FALSE, u"a", u"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.text));
        CString text(c.text), head;
        SplitFirstToken(text, c.delimiters, head, c.unescape);
        EXPECT_EQ(std::u16string(head), c.head);
        EXPECT_EQ(std::u16string(text), c.rest);
    }
}

TEST(StringsTest, CommandLineTokens) {
    LPCWSTR line = u"  -p  \"a b\" plain \"open end";
    LPCWSTR cursor = line;
    LPCWSTR start = nullptr;
    std::vector<std::u16string> tokens;
    for (int n; (n = NextCommandLineToken(&cursor, &start)) != 0;)
        tokens.emplace_back(start, static_cast<size_t>(n));
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0], u"-p");
    EXPECT_EQ(tokens[1], u"a b");
    EXPECT_EQ(tokens[2], u"plain");
    EXPECT_EQ(tokens[3], u"\"open end");
    EXPECT_EQ(*cursor, 0);
}

TEST(StringsTest, InPlaceHelpers) {
    WCHAR text[16] = u"abc";
    EXPECT_FALSE(DropLeadingChars(3, text));
    EXPECT_EQ(std::u16string(text), u"abc");
    EXPECT_TRUE(DropLeadingChars(1, text));
    EXPECT_EQ(std::u16string(text), u"bc");
    EXPECT_TRUE(AddBackslash(text));
    EXPECT_FALSE(AddBackslash(text));
    EXPECT_FALSE(AddBackslash(nullptr));
    EXPECT_EQ(std::u16string(text), u"bc\\");
    StripTrailingChar(text, u'\\');
    StripLeadingChar(text, u'b');
    StripLeadingChar(text, u'x');
    EXPECT_EQ(std::u16string(text), u"c");

    CString path(u"\\Temp");
    EXPECT_TRUE(AppendBackslash(path));
    EXPECT_FALSE(AppendBackslash(path));
    EXPECT_EQ(std::u16string(path), u"\\Temp\\");
    EXPECT_EQ(FindNoCase(CString(u"\\Storage Card\\x"), CString(u"CARD")), 9);
    EXPECT_EQ(FindNoCase(CString(u"abc"), CString(u"d")), -1);
}

TEST(StringsTest, FreeListReleasesEveryNode) {
    struct Node {
        Node* next;
        int value;
    };
    Node* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        Node* node = static_cast<Node*>(std::malloc(sizeof(Node)));
        node->next = head;
        node->value = i;
        head = node;
    }
    void* list = head;
    FreeList(&list);
    EXPECT_EQ(list, nullptr);
}

} // namespace
