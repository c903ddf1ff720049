#include "platform/config/ini_items.h"
#include "platform/config/unit_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The unit is found where it first stands, at every place of the eight and
// four units looked at at once and in runs of every length around them; a
// unit that shares its low byte, or stands after the run's end, is not it.
TEST(UnitSearch, FindsTheFirstUnitWhereverItStands) {
    for (size_t size = 0; size <= 20; ++size) {
        for (size_t at = 0; at <= size; ++at) {
            SCOPED_TRACE(std::to_string(size) + " units, the unit at " + std::to_string(at));
            // One unit more than the run, so that a search that reads past
            // its end would find it there.
            std::u16string text(size + 1, u'\u013d');
            text[size] = u'=';
            if (at < size) text[at] = u'=';
            if (at + 1 < size) text[at + 1] = u'=';
            const char16_t* found = IniFindUnit(text.data(), text.data() + size, u'=');
            EXPECT_EQ(static_cast<size_t>(found - text.data()), at);
            EXPECT_EQ(IniHoldsUnit(text.data(), size, u'='), at < size);
        }
    }
}

// A key line splits at its first "=", with the blanks before it and after
// it left out, wherever it stands.
TEST(UnitSearch, KeyLinesSplitAtTheirFirstEqualsSign) {
    for (size_t keyChars = 1; keyChars <= 18; ++keyChars) {
        SCOPED_TRACE(keyChars);
        std::u16string key(keyChars, u'k');
        std::u16string line = key + u" \t= value=more";
        std::u16string_view k, v;
        ASSERT_TRUE(SplitKeyLineViews(line, &k, &v));
        EXPECT_EQ(k, key);
        EXPECT_EQ(v, u"value=more");
    }
    std::u16string_view k, v;
    EXPECT_FALSE(SplitKeyLineViews(u"no equals sign at all here", &k, &v));
}

} // namespace
