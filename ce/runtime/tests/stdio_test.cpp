#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/files.h"

#include <gtest/gtest.h>

namespace {

using files_test::ReadHostFile;
using files_test::WriteHostFile;

TEST(Stdio, TextModeWritesCrLfAndReadsLf) {
    ce::testing::FreshDevice dev;
    const char body[] = "[Section]\nKey=Value\n\nlast";
    for (LPCWSTR mode : {u"w", u"wt"}) {
        FILE* f = _wfopen(u"\\zda.ini", mode);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(body, 1, sizeof body - 1, f), sizeof body - 1);
        EXPECT_EQ(fclose(f), 0);
        EXPECT_EQ(ReadHostFile(dev.Fs() / "zda.ini"), "[Section]\r\nKey=Value\r\n\r\nlast");
    }
    FILE* f = _wfopen(u"\\ZDA.INI", u"rt");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf, f);
    EXPECT_EQ(std::string(buf, n), body);
    fclose(f);

    // every CR LF, a lone CR kept, a CR LF across the read-ahead's edge
    std::string raw = std::string(4095, 'a') + "\r\nb\rc\r\n\r";
    WriteHostFile(dev.Fs() / "edge.txt", raw);
    f = _wfopen(u"\\edge.txt", u"r");
    ASSERT_NE(f, nullptr);
    std::string got;
    int c;
    while ((c = fgetc(f)) != EOF)
        got += static_cast<char>(c);
    EXPECT_EQ(got, std::string(4095, 'a') + "\nb\rc\n\r");
    fclose(f);

    f = _wfopen(u"\\edge.txt", u"rb");
    ASSERT_NE(f, nullptr);
    n = fread(buf, 1, 2, f);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(fseek(f, -4, SEEK_END), 0);
    n = fread(buf, 1, sizeof buf, f);
    EXPECT_EQ(std::string(buf, n), "c\r\n\r");
    EXPECT_EQ(ftell(f), static_cast<long>(raw.size()));
    fclose(f);
}

TEST(Stdio, TextPositionsAreFileOffsets) {
    ce::testing::FreshDevice dev;
    WriteHostFile(dev.Fs() / "JMPSTART.CLD", "one\r\ntwo\r\n");
    FILE* f = _wfopen(u"\\jmpstart.cld", u"r+");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    EXPECT_EQ(ftell(f), 5);
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_GE(fputs("three\n", f), 0);
    fclose(f);
    EXPECT_EQ(ReadHostFile(dev.Fs() / "JMPSTART.CLD"), "one\r\ntwo\r\nthree\r\n");

    f = _wfopen(u"\\JMPSTART.CLD", u"a");
    ASSERT_NE(f, nullptr);
    fputs("four\n", f);
    fclose(f);
    EXPECT_EQ(ReadHostFile(dev.Fs() / "JMPSTART.CLD"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST(Stdio, BinaryBlocksAtLargeOffsets) {
    ce::testing::FreshDevice dev;
    FILE* f = _wfopen(u"\\part.bin", u"wb");
    ASSERT_NE(f, nullptr);
    std::string block(8192, 'a');
    ASSERT_EQ(fwrite(block.data(), 1, block.size(), f), block.size());
    fclose(f);
    f = _wfopen(u"\\part.bin", u"r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, 8192, SEEK_SET), 0);
    ASSERT_EQ(fwrite("b\n", 1, 2, f), 2u);
    const long far = 5L * 1024 * 1024 * 1024; // past 4 GiB, sparse
    ASSERT_EQ(fseek(f, far, SEEK_SET), 0);
    ASSERT_EQ(fwrite("z", 1, 1, f), 1u);
    EXPECT_EQ(ftell(f), far + 1);
    fclose(f);
    HANDLE h = CreateFile(u"\\part.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(far + 1));
    EXPECT_EQ(high, 1u);
    CloseHandle(h);
    std::ifstream in(dev.Fs() / "part.bin", std::ios::binary);
    char got[4] = {};
    in.seekg(8190);
    in.read(got, 4);
    EXPECT_EQ(std::string(got, 4), std::string("aab\n"));
    std::filesystem::remove(dev.Fs() / "part.bin");
}

TEST(Stdio, WideLinesUseTheDeviceCodePage) {
    ce::testing::FreshDevice dev;
    FILE* f = _wfopen(u"\\info.ini", u"w");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(fputws(u"Gr\u00fc\u00dfe \u20ac\n\u4e2d\n", f), 0);
    fclose(f);
    EXPECT_EQ(ReadHostFile(dev.Fs() / "info.ini"), "Gr\xfc\xdf"
                                                   "e \x80\r\n?\r\n");

    f = _wfopen(u"\\info.ini", u"rt");
    ASSERT_NE(f, nullptr);
    WCHAR line[258];
    ASSERT_NE(fgetws(line, 258, f), nullptr);
    EXPECT_EQ(std::u16string(line), u"Gr\u00fc\u00dfe \u20ac\n");
    ASSERT_NE(fgetws(line, 3, f), nullptr); // cut at the count
    EXPECT_EQ(std::u16string(line), u"?\n");
    EXPECT_EQ(fgetws(line, 258, f), nullptr);
    fclose(f);
}

TEST(Stdio, FailuresLeaveTheLastError) {
    ce::testing::FreshDevice dev;
    const std::pair<LPCWSTR, DWORD> cases[] = {
        {u"\\missing.txt", ERROR_FILE_NOT_FOUND},
        {u"\\No Folder\\x.txt", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\x.txt", ERROR_BAD_NETPATH},
        {u"\\bad?.txt", ERROR_INVALID_NAME},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(path));
        SetLastError(0);
        EXPECT_EQ(_wfopen(path, u"rb"), nullptr);
        EXPECT_EQ(GetLastError(), error);
    }
    ASSERT_TRUE(files_test::PutFile(u"\\ro.bin", "x"));
    ASSERT_TRUE(SetFileAttributes(u"\\ro.bin", FILE_ATTRIBUTE_READONLY));
    for (LPCWSTR mode : {u"wb", u"ab", u"r+b"}) {
        EXPECT_EQ(_wfopen(u"\\ro.bin", mode), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    FILE* f = _wfopen(u"\\ro.bin", u"rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(_wfopen(u"\\ro.bin", u"q"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // a stream takes part in share modes
    HANDLE h = CreateFile(u"\\locked.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(_wfopen(u"\\locked.bin", u"rb"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    f = _wfopen(u"\\locked.bin", u"wb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(DeleteFile(u"\\locked.bin"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    fclose(f);
    EXPECT_EQ(_wrename(u"\\locked.bin", u"\\moved.bin"), 0);
    EXPECT_EQ(_wremove(u"\\moved.bin"), 0);
    EXPECT_EQ(_wremove(u"\\moved.bin"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
