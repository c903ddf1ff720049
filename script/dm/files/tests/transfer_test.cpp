// File transfer through the client session (DM 101 to 104), plain and
// compressed, with the ending conditions and the ".tzb" companion.
#include "ce/testing/fresh_device.h"
#include "comm/wire/compression.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <random>

using ce::testing::FreshDevice;
using namespace dm_testing;

namespace {

constexpr DWORD kBlock = 4096;

std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Half random, half repeated text, so compression has work to do.
    for (size_t i = 0; i < n; i++)
        s[i] = i % 2 ? char(rng()) : char('a' + i % 7);
    return s;
}

class Transfer : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();

    // The script server's record outlives the host: a handler that succeeds
    // leaves its last status as a new session finds it.
    void TearDown() override { Ask(s_, 26); }

    // The server finishes a compressed upload after its reply; the answer to
    // the next request comes once that work is done.
    void Settle() { ASSERT_EQ(Ask(s_, 3).result, 0); }

    // Uploads in blocks of kBlock; compressed uploads send the companion's
    // bytes (made from the source with CompressFile) and end with a short
    // block, an empty one when the length is a multiple.
    void Upload(const std::u16string& path, const std::string& bytes, bool compressed) {
        Answer begin = Ask(s_, 101, Request().S(path).U(0).U(kBlock).U(compressed ? 1 : 0));
        ASSERT_EQ(begin.status, 0u);
        ASSERT_EQ(BigEndianAt(begin.payload, 0), compressed ? 1u : 0u);
        std::string wire = bytes;
        if (compressed) {
            PutHost("peer.bin", bytes);
            ASSERT_TRUE(CompressFile(u"\\peer.bin", u"\\peer.tzb"));
            wire = GetHost("peer.tzb");
            std::filesystem::remove(HostPath("peer.bin"));
            std::filesystem::remove(HostPath("peer.tzb"));
        }
        size_t at = 0;
        for (;;) {
            std::string block = wire.substr(at, kBlock);
            ASSERT_EQ(Ask(s_, 103, Request().Raw(block)).status, 0u);
            at += block.size();
            if (block.size() < kBlock) break;
            if (compressed) {
                EXPECT_TRUE(Exists(GetPathA(path) + ".tzb")) << "while it runs";
            }
            if (!compressed && at == wire.size()) break;
        }
        Settle();
    }

    static std::string GetPathA(const std::u16string& path) {
        std::string out;
        for (char16_t c : path)
            out += char(c);
        return out;
    }

    // Downloads in blocks of kBlock until a short one; the whole bytes the
    // peer receives (still compressed when the device compressed them).
    std::string Download(const std::u16string& path, bool compressed, DWORD* reportedSize,
                         DWORD* reportedCompressed) {
        Answer begin = Ask(s_, 102, Request().S(path).U(kBlock).U(compressed ? 1 : 0));
        EXPECT_EQ(begin.status, 0u);
        *reportedSize = BigEndianAt(begin.payload, 0);
        *reportedCompressed = BigEndianAt(begin.payload, 32);
        std::string got;
        for (DWORD offset = 0;; offset += kBlock) {
            Answer block = Ask(s_, 104, Request().U(offset).U(kBlock));
            EXPECT_EQ(block.status, 0u);
            got += block.payload;
            if (block.payload.size() < kBlock) break;
        }
        Settle();
        return got;
    }
};

TEST_F(Transfer, MultiBlockFilesRoundTripPlainAndCompressed) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        std::string source = Bytes(5 * kBlock + 123, compressed ? 2 : 1);
        Upload(u"\\up.bin", source, compressed);
        EXPECT_TRUE(GetHost("up.bin") == source) << GetHost("up.bin").size();
        EXPECT_FALSE(Exists("up.bin.tzb")) << "gone once the upload ended";

        DWORD size = 0, packed = 0;
        std::string got = Download(u"\\up.bin", compressed, &size, &packed);
        EXPECT_EQ(packed, compressed ? 1u : 0u);
        EXPECT_EQ(size, got.size());
        if (compressed) {
            PutHost("got.tzb", got);
            ASSERT_TRUE(UncompressFile(u"\\got.tzb", u"\\got.bin"));
            got = GetHost("got.bin");
        }
        EXPECT_TRUE(got == source) << got.size();
        EXPECT_FALSE(Exists("up.bin.tzb")) << "a short block ended the download";
    }
}

TEST_F(Transfer, CompressedUploadOfAnExactMultipleEndsOnlyWithTheEmptyBlock) {
    ASSERT_EQ(Ask(s_, 101, Request().S(u"\\m.bin").U(0).U(kBlock).U(1)).status, 0u);
    PutHost("src.bin", Bytes(100000, 3));
    ASSERT_TRUE(CompressFile(u"\\src.bin", u"\\src.tzb"));
    std::string wire = GetHost("src.tzb");
    // Pad the companion with a second copy cut to a multiple: the device only
    // sees bytes; what matters is when it ends.
    wire.resize(wire.size() / kBlock * kBlock);
    ASSERT_GT(wire.size(), 0u);
    for (size_t at = 0; at < wire.size(); at += kBlock)
        ASSERT_EQ(Ask(s_, 103, Request().Raw(wire.substr(at, kBlock))).status, 0u);
    EXPECT_TRUE(Exists("m.bin.tzb")) << "still waiting for the end";
    // The cut stream does not uncompress: the empty block's reply says so.
    EXPECT_NE(Ask(s_, 103, Request()).status, 0u);
    EXPECT_FALSE(Exists("m.bin.tzb"));
    EXPECT_FALSE(Exists("m.bin")) << "never the raw companion in its place";
}

// A companion that does not uncompress must not take the place of the file
// it was to replace, nor pass for a finished upload.
TEST_F(Transfer, ACompressedUploadThatDoesNotUncompressKeepsTheExistingFile) {
    std::string old = Bytes(3000, 6);
    PutHost("keep.bin", old);
    ASSERT_EQ(Ask(s_, 101, Request().S(u"\\keep.bin").U(0).U(kBlock).U(1)).status, 0u);
    EXPECT_NE(Ask(s_, 103, Request().Raw("this is not a tzb file")).status, 0u);
    EXPECT_TRUE(GetHost("keep.bin") == old) << GetHost("keep.bin").size();
    EXPECT_FALSE(Exists("keep.bin.tzb"));
    EXPECT_FALSE(Exists("keep.bin.new"));
    EXPECT_EQ(Ask(s_, 103, Request().Raw("x")).status, DWORD(ERROR_INVALID_PARAMETER))
        << "the upload ended";

    // A good companion still replaces it.
    std::string fresh = Bytes(2 * kBlock + 7, 7);
    Upload(u"\\keep.bin", fresh, true);
    EXPECT_TRUE(GetHost("keep.bin") == fresh) << GetHost("keep.bin").size();
}

// A block may ask for more than the begin's block size, up to the 1 MiB bound.
TEST_F(Transfer, DownloadBlocksServeTheAskedLengthUpToTheBound) {
    std::string source = Bytes(40000, 8);
    PutHost("d.bin", source);
    ASSERT_EQ(Ask(s_, 102, Request().S(u"\\d.bin").U(1024).U(0)).status, 0u);
    Answer block = Ask(s_, 104, Request().U(0).U(20000));
    EXPECT_EQ(block.status, 0u);
    EXPECT_TRUE(block.payload == source.substr(0, 20000)) << block.payload.size();
    EXPECT_EQ(Ask(s_, 104, Request().U(20000).U((1u << 20) + 1)).status,
              DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(Ask(s_, 102, Request().S(u"\\d.bin").U(1024).U(0)).status, 0u);
    block = Ask(s_, 104, Request().U(0).U(1u << 20));
    EXPECT_EQ(block.status, 0u);
    EXPECT_TRUE(block.payload == source) << block.payload.size();
}

TEST_F(Transfer, BeginsAndBlocksRefuseBadRequests) {
    EXPECT_EQ(Ask(s_, 101, Request().S(u"\\x").U(0).U(1023).U(0)).status,
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 101, Request().S(u"").U(0).U(1024).U(0)).status,
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 103, Request().Raw("x")).status, DWORD(ERROR_INVALID_PARAMETER))
        << "no transfer";
    EXPECT_EQ(Ask(s_, 104, Request().U(0).U(10)).status, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 102, Request().S(u"").U(kBlock).U(0)).status, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(s_, 102, Request().S(u"\\none").U(kBlock).U(0)).status,
              DWORD(ERROR_FILE_NOT_FOUND));

    PutHost("d.bin", Bytes(100, 4));
    ASSERT_EQ(Ask(s_, 102, Request().S(u"\\d.bin").U(kBlock).U(0)).status, 0u);
    // A length past the bound is refused with 87, without the allocation.
    EXPECT_EQ(Ask(s_, 104, Request().U(0).U(0xFFFFFFF0u)).status, DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(Ask(s_, 102, Request().S(u"\\d.bin").U(kBlock).U(0)).status, 0u);
    Answer past = Ask(s_, 104, Request().U(1000).U(kBlock));
    EXPECT_EQ(past.status, 0u);
    EXPECT_EQ(past.payload, "");
    EXPECT_EQ(Ask(s_, 104, Request().U(0).U(kBlock)).status, DWORD(ERROR_INVALID_PARAMETER))
        << "the empty block ended the download";
}

TEST_F(Transfer, BlocksPastTwoGigabytesAreRead) {
    PutHost("big.bin", "");
    std::filesystem::resize_file(HostPath("big.bin"), 3ull << 30);
    ASSERT_EQ(Ask(s_, 102, Request().S(u"\\big.bin").U(kBlock).U(0)).status, 0u);
    Answer block = Ask(s_, 104, Request().U(0xA0000000u).U(kBlock));
    EXPECT_EQ(block.status, 0u);
    EXPECT_TRUE(block.payload == std::string(kBlock, '\0')) << block.payload.size();
}

TEST_F(Transfer, CompressedDownloadWithoutItsCompanionFailsTheBlock) {
    PutHost("d.bin", Bytes(3 * kBlock, 5));
    Answer begin = Ask(s_, 102, Request().S(u"\\d.bin").U(kBlock).U(1));
    ASSERT_EQ(begin.status, 0u);
    ASSERT_EQ(BigEndianAt(begin.payload, 32), 1u);
    std::filesystem::remove(HostPath("d.bin.tzb"));
    Answer block = Ask(s_, 104, Request().U(0).U(kBlock));
    EXPECT_EQ(block.status, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(block.payload, "") << "never the plain file's bytes";
    EXPECT_EQ(Ask(s_, 104, Request().U(0).U(kBlock)).status, DWORD(ERROR_INVALID_PARAMETER))
        << "the transfer ended";
}

} // namespace
