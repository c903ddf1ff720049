#include "ce/registry/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ce::reg::NameIndex;

// Entries of many owners and names, past several growths of the table and
// past the size an emptied table lets go: each is found with its own values,
// and a name of another owner, or another name, is not.
TEST(NameIndexTest, FindsEveryEntryAndNothingElseAcrossGrowthAndClear) {
    for (int count : {3, 100, 20000}) {
        SCOPED_TRACE(count);
        std::vector<std::u16string> names;
        for (int i = 0; i < count; ++i) {
            std::string text = "NAME" + std::to_string(i);
            names.emplace_back(text.begin(), text.end());
        }
        NameIndex index;
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(index.Empty());
            for (int i = 0; i < count; ++i)
                index.Add(i % 7, names[static_cast<size_t>(i)], i,
                          static_cast<std::uint64_t>(round));
            EXPECT_FALSE(index.Empty());
            for (int i = 0; i < count; ++i) {
                const NameIndex::Entry* e = index.Find(i % 7, names[static_cast<size_t>(i)]);
                ASSERT_NE(e, nullptr) << i;
                EXPECT_EQ(e->a, i);
                EXPECT_EQ(e->b, static_cast<std::uint64_t>(round));
                EXPECT_EQ(index.Find(i % 7 + 1, names[static_cast<size_t>(i)]), nullptr) << i;
            }
            EXPECT_EQ(index.Find(0, u"NAME"), nullptr);
            EXPECT_EQ(index.Find(0, u""), nullptr);
            index.Clear();
            EXPECT_EQ(index.Find(0, names[0]), nullptr);
        }
    }
}

} // namespace
