// The wire texts' name=value list: a text read and written again reads back
// as the same list, header and all.
#include "comm/wire/name_value_list.h"

#include <gtest/gtest.h>

namespace {

std::u16string Rewritten(const std::u16string& text) {
    CWireNameValueList list(u'"');
    list.Parse(text);
    return list.ToString();
}

TEST(WireNameValueList, WrittenTextsReadBackAsTheSameList) {
    struct Case {
        std::u16string text, written;
    } cases[] = {
        {u"A=1;B=\"x;y\"", u"A=1;B=\"x;y\""},
        {u"Head;A=1", u"Head;A=1"},
        {u"\"Head\";A=1", u"Head;A=1"},
        // An empty header before a token that names no value keeps its
        // place, or the token would read back as the header.
        {u" ;x", u";x"},
        {u";x;A=1", u";x;A=1"},
        {u";A=1", u"A=1"},
        // A header whose quote is never closed runs to the end of the text.
        {u"Serv\"Port;", u"Serv\"Port;"},
        {u"Serv\"Port", u"Serv\"Port"},
    };
    for (const Case& c : cases) {
        std::u16string once = Rewritten(c.text);
        EXPECT_EQ(once, c.written);
        EXPECT_EQ(Rewritten(once), once);
    }
    CWireNameValueList list(u'"');
    list.Parse(u" ;x;A=1");
    std::u16string value;
    ASSERT_TRUE(list.Get(u"A", value));
    EXPECT_EQ(value, u"1");
}

} // namespace
