#include "comm/wire/compression.h"

#include "platform/testing/log_capture.h"
#include "comm/testing/python_peer.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

std::string Content(size_t n) {
    std::string s;
    unsigned x = 7;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "row " + std::to_string((x >> 16) % 5000) + "\n";
    }
    s.resize(n);
    return s;
}

std::string Block(const std::string& plain) {
    MB packed;
    CompressBuffer(packed, plain.data(), int(plain.size()), 6, 0);
    BYTE len[4];
    WriteBE32(len, DWORD(packed.Length()));
    return std::string((char*)len, 4) + std::string((char*)packed.Data(), size_t(packed.Length()));
}

class BlockFile : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    std::filesystem::path Host(const char* name) { return device.Fs() / name; }
};

TEST_F(BlockFile, RoundTripOverThreeBlocksReadByPythonZlib) {
    std::string text = Content(600 * 1024);
    WriteHostFile(Host("big.txt"), text);
    ASSERT_TRUE(CompressFile(u"\\big.txt", u"\\big.tzb"));
    std::string tzb = ReadHostFile(Host("big.tzb"));
    // Walk the blocks: 256 KiB, 256 KiB and 88 KiB of input.
    size_t p = 0;
    std::vector<uLong> sizes;
    while (p < tzb.size()) {
        DWORD n = ReadBE32((const BYTE*)tzb.data() + p);
        std::vector<BYTE> out(0x40000);
        uLongf size = out.size();
        ASSERT_EQ(uncompress(out.data(), &size, (const BYTE*)tzb.data() + p + 4, n), Z_OK);
        sizes.push_back(size);
        p += 4 + n;
    }
    EXPECT_EQ(sizes, (std::vector<uLong>{0x40000, 0x40000, 88 * 1024}));

    auto answers = comm_test::AskPython({"tzb " + Host("big.tzb").string()});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0],
              "OK 3 " + std::to_string(text.size()) + " " +
                  std::to_string(crc32(0, (const BYTE*)text.data(), uInt(text.size()))));

    ASSERT_TRUE(UncompressFile(u"\\big.tzb", u"\\back.txt"));
    EXPECT_EQ(ReadHostFile(Host("back.txt")), text);
}

TEST_F(BlockFile, EmptyAndMissingSources) {
    WriteHostFile(Host("empty"), "");
    ASSERT_TRUE(CompressFile(u"\\empty", u"\\empty.tzb"));
    EXPECT_EQ(std::filesystem::file_size(Host("empty.tzb")), 0u);
    ASSERT_TRUE(UncompressFile(u"\\empty.tzb", u"\\empty.out"));
    EXPECT_EQ(std::filesystem::file_size(Host("empty.out")), 0u);
    platform_testing::log_capture::Clear();
    EXPECT_FALSE(CompressFile(u"\\nothing", u"\\x.tzb"));
    EXPECT_FALSE(UncompressFile(u"\\nothing", u"\\x.out"));
    EXPECT_TRUE(platform_testing::log_capture::Lines().empty());
}

TEST_F(BlockFile, DamagedFilesFailAndLeaveNoDestination) {
    std::string good = Block("hello hello hello");
    std::string tooBig = std::string("\x00\x08\x00\x01", 4) + std::string(10, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"zero length", good + std::string("\0\0\0\0", 4),
         "Invalid block size 0 uncompressing file \\in.tzb"},
        {"negative", std::string("\xFF\xFF\xFF\xFF", 4),
         "Invalid block size -1 uncompressing file \\in.tzb"},
        {"over the limit", std::string(tooBig.data(), tooBig.size()),
         "Invalid block size 524289 uncompressing file \\in.tzb"},
        {"cut inside a block", good.substr(0, good.size() - 3),
         "EOF reading " + std::to_string(good.size() - 4) + " bytes from file \\in.tzb"},
        {"cut length", good + std::string(2, '\0'),
         "Invalid block size 0 uncompressing file \\in.tzb"},
        {"not zlib", std::string("\0\0\0\5", 4) + "abcde", "Error uncompressing file \\in.tzb"},
        {"inflates past 256 KiB", Block(std::string(0x40001, 'z')),
         "Error uncompressing file \\in.tzb"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHostFile(Host("in.tzb"), c.bytes);
        platform_testing::log_capture::Clear();
        EXPECT_FALSE(UncompressFile(u"\\in.tzb", u"\\out.bin"));
        EXPECT_FALSE(std::filesystem::exists(Host("out.bin")));
        auto lines = platform_testing::log_capture::Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ERROR: " + c.line), std::string::npos) << lines[0];
        EXPECT_EQ(ReadHostFile(Host("in.tzb")), c.bytes); // the source is never changed
    }
}

} // namespace
