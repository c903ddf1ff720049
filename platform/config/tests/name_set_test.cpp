#include "platform/config/name_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names of every length around the four units hashed at once, in pairs that
// are the same name or not.
TEST(NameSet, NamesDifferingInLetterCaseOnlyAreOne) {
    struct Case {
        std::u16string a, b;
        bool same;
    } cases[] = {
        {u"", u"", true},
        {u"a", u"A", true},
        {u"abc", u"ABC", true},
        {u"abcd", u"aBcD", true},
        {u"Section12", u"SECTION12", true},
        {u"z{`@", u"Z{`@", true},
        // The units next to "a" and "z" are no letters.
        {u"`", u"@", false},
        {u"{", u"[", false},
        {u"caf\u00e9", u"CAF\u00c9", true},
        {u"x\u00e6yz\u0153", u"X\u00c6YZ\u0152", true},
        {u"\uffff\uffffab", u"\uffff\uffffAB", true},
        {u"\uffff\uffffab", u"\uffff\uffffac", false},
        {u"abcd", u"abcde", false},
        {u"abc", std::u16string(u"abc\0", 4), false},
        {u"abcdefgh", u"abcdefgi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()));
        // Names that differ hash apart (these few do; no hash promises it).
        EXPECT_EQ(CNameSet::Hash(c.a) == CNameSet::Hash(c.b), c.same);
        CNameSet set;
        EXPECT_TRUE(set.Insert(c.a));
        EXPECT_EQ(set.Insert(c.b), !c.same);
        EXPECT_FALSE(set.Insert(c.a));
    }
}

// Many names, each met in two spellings: the set grows and tells each apart.
TEST(NameSet, ALargeSetHoldsEachNameOnce) {
    std::vector<std::u16string> names;
    for (int i = 0; i < 5000; ++i) {
        std::string n = "Section" + std::to_string(i);
        names.emplace_back(n.begin(), n.end());
    }
    CNameSet set;
    for (const auto& name : names)
        EXPECT_TRUE(set.Insert(name));
    for (const auto& name : names) {
        std::u16string upper = name;
        for (auto& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
        EXPECT_FALSE(set.Insert(upper));
    }
}

} // namespace
