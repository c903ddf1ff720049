// The compressor gives the same bytes as it always has: the digests of its
// output over the corpus of corpus_cases.h are fixed here.
#include "ssh/compress/tests/corpus_cases.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

const std::map<std::string, std::string> kDigests = {
    {"text in packets of 16 KiB",
     "75beda44bb93167012cf84387c4878331419fa387dcb498a381dad15f69fcb5f"},
    {"text in packets of every size",
     "fa87e6b39a04a1668258198863ca1bb5e2c7591ebd2b7639bda8905516065bb1"},
    {"random bytes", "6fe8bfe2f7cdf4f4603c8851e44faaec380dcc7730603b74344de57246da77e2"},
    {"runs", "31817273de6353878eb19c56715543673fdd50ab7fe92369c8a1755e4175f1d8"},
    {"stored packets between compressed ones",
     "5c4dbbf45dda37986d99616c2fcc719dbc3612ea05585b6b485dfc492cc22e44"},
    {"first packet stored", "8d497cab8088fe578a22b9b9a035f8166df04e9317dccdb8b2c5c52367ca0f6b"},
};

TEST(CompressCorpus, OutputIsTheSameBitForBit) {
    auto cases =
        compress_corpus::Cases(TAGSTAGE_TEST_SOURCE_DIR "/ssh/compress/tests/corpus/text.txt");
    ASSERT_EQ(cases.size(), kDigests.size());
    ASSERT_GT(cases[0].packets.size(), 2u); // the text was read
    for (const auto& c : cases)
        EXPECT_EQ(compress_corpus::Digest(c), kDigests.at(c.name)) << c.name;
}

} // namespace
