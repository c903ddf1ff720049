// The wire texts' name=value list: a text read and written again reads back
// as the same list, header and all.
#include "comm/wire/name_value_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What a list built by Set and Remove holds must be what its written text
// reads as: the same count, the same values, in the same order.
void ExpectReadsAsWritten(const CWireNameValueList& list, WCHAR quote,
                          const std::vector<std::u16string>& names) {
    CWireNameValueList fresh(quote);
    fresh.Parse(list.ToString());
    EXPECT_EQ(list.Count(), fresh.Count())
        << std::string(list.ToString().begin(), list.ToString().end());
    for (const std::u16string& name : names) {
        std::u16string mine, theirs;
        EXPECT_EQ(list.Get(name, mine), fresh.Get(name, theirs));
        EXPECT_EQ(mine, theirs);
    }
}

TEST(WireNameValueList, SetAndRemoveKeepTheOrderAndLookupsOfTheirText) {
    struct Step {
        char op; // 's' set, 'q' set quoted, 'r' remove
        std::u16string name, value;
    };
    struct Case {
        WCHAR quote;
        std::u16string start;
        std::vector<Step> steps;
        std::u16string written;
    } cases[] = {
        // A name set again moves to the end; a removed one leaves no gap.
        {u'"',
         u"A=1;B=2;C=3",
         {{'s', u"B", u"9"}, {'r', u"A", u""}, {'s', u"D", u"4"}},
         u"C=3;B=9;D=4"},
        {u'"',
         u"",
         {{'s', u"A", u"1"}, {'q', u"B", u"x;y"}, {'s', u"C", u"3"}, {'r', u"B", u""}},
         u"A=1;C=3"},
        // A last value whose quote is never closed takes what is set after it.
        {u'"', u"A=1;B=\"open", {{'s', u"C", u"3"}, {'s', u"D", u"4"}}, u"A=1;B=\"open;C=3;D=4"},
        // ... and its removal gives the later names back.
        {u'"',
         u"A=1;B=\"open",
         {{'s', u"C", u"3"}, {'r', u"B", u""}, {'s', u"D", u"4"}},
         u"A=1;D=4"},
        // Tokens naming no value and names with spaces stay where they were.
        {u'"',
         u"junk;A=1;more;B C=2",
         {{'s', u"E", u"5"}, {'r', u"B", u""}, {'s', u"A", u"6"}},
         u"junk;E=5;A=6"},
        // A removed last item takes what follows its value with it.
        {u'"', u"A=1;tail", {{'s', u"B", u"2"}, {'r', u"A", u""}, {'s', u"A", u"3"}}, u"B=2;A=3"},
        // The list's own quote character also opens a value.
        {u'\'',
         u"A='x;y';B=2",
         {{'q', u"C", u"p;q"}, {'r', u"A", u""}, {'s', u"B", u"7"}},
         u"C='p;q';B=7"},
        {u'"', u"A=\"1\";;  ;B=2;", {{'r', u"A", u""}, {'s', u"C", u"3"}}, u"B=2;C=3"},
    };
    const std::vector<std::u16string> names = {u"A", u"B", u"B C", u"C", u"D", u"E", u"junk"};
    for (const Case& c : cases) {
        CWireNameValueList list(c.quote);
        list.Parse(c.start);
        ExpectReadsAsWritten(list, c.quote, names);
        for (const Step& step : c.steps) {
            if (step.op == 'r')
                list.Remove(step.name);
            else
                list.Set(step.name, step.value, step.op == 'q');
            ExpectReadsAsWritten(list, c.quote, names);
        }
        EXPECT_EQ(list.ToString(), c.written);
    }
}

// A look-up finds the first item its name names: without case (ASCII only),
// the key's first word when a space follows it, past a removed first one to
// the next, among many items and after each Set and Remove.
TEST(WireNameValueList, LookupsFindTheFirstItemOfTheName) {
    std::u16string text = u"dup=1;DUP=2;Name X=3;Name=4;\u00e9=5;\u00c9=6;=7;a b=8;q=\"k=v;w\"";
    for (int i = 0; i < 40; ++i)
        text += u";K" + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(i / 26, u'z') +
                u"=" + std::u16string(1, char16_t(u'0' + i % 10));
    CWireNameValueList list(u'"');
    list.Parse(text);
    struct Step {
        char op; // 'g' get, 's' set, 'r' remove
        std::u16string name, value;
        bool found;
    } steps[] = {
        {'g', u"dup", u"1", true},    {'g', u"Dup", u"1", true},    {'g', u"Name", u"3", true},
        {'g', u"name x", u"3", true}, {'g', u"Name X", u"3", true}, {'g', u"Nam", u"", false},
        {'g', u"\u00e9", u"5", true}, {'g', u"\u00c9", u"6", true}, {'g', u"", u"7", true},
        {'g', u"a", u"8", true},      {'g', u"k", u"", false},      {'g', u"q", u"k=v;w", true},
        {'g', u"KA", u"0", true},     {'g', u"kNz", u"9", true},    {'r', u"DUP", u"", true},
        {'g', u"dup", u"2", true},    {'r', u"dup", u"", true},     {'g', u"dup", u"", false},
        {'r', u"name", u"", true},    {'g', u"Name", u"4", true},   {'s', u"Kb", u"new", true},
        {'g', u"kb", u"new", true},   {'g', u"Kc", u"2", true},     {'s', u"added", u"x", true},
        {'g', u"ADDED", u"x", true},  {'r', u"kb", u"", true},      {'g', u"Kb", u"", false},
        {'g', u"Kbz", u"7", true},    {'s', u"Kbz", u"8", true},    {'g', u"kbz", u"8", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, step.op) + " " +
                     std::string(step.name.begin(), step.name.end()));
        std::u16string value;
        if (step.op == 'g') {
            EXPECT_EQ(list.Get(step.name, value), step.found);
            EXPECT_EQ(value, step.value);
        } else if (step.op == 'r') {
            EXPECT_EQ(list.Remove(step.name), step.found);
        } else {
            list.Set(step.name, step.value, false);
        }
    }
}

} // namespace
