// The interpreter's own pieces without a device: numbers, paths, the split
// of the command word, and the dispatch table's size.
#include "script/interpreter/cmd.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(Cmd, Numbers) {
    struct Case {
        std::u16string token;
        bool ok;
        LONG value;
    } cases[] = {
        {u"42", true, 42},
        {u"-7", true, -7},
        {u"x", true, 0},
        {u"12ab", true, 12},
        {u"0x1F4", true, 500},
        {u"0XfF", true, 255},
        {u"0x1G", false, 0},
        {u"0x", true, 0},
        {u"", false, 0},
        {u"0xFFFFFFFF", true, -1},
        {u"99999999999", true, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        std::u16string args = c.token.empty() ? c.token : c.token + u" rest";
        LONG v = 0;
        EXPECT_EQ(CCmd::GetNumberArg(args, &v), c.ok) << ce::Utf16ToUtf8(c.token);
        if (c.ok) {
            EXPECT_EQ(v, c.value) << ce::Utf16ToUtf8(c.token);
        }
    }
    EXPECT_TRUE(CCmd::IsNumeric(u""));
    EXPECT_TRUE(CCmd::IsNumeric(u"-"));
    EXPECT_TRUE(CCmd::IsNumeric(u"-12"));
    EXPECT_FALSE(CCmd::IsNumeric(u"+1"));
    EXPECT_FALSE(CCmd::IsNumeric(u"1a"));
}

TEST(Cmd, FullPathsAndNormalising) {
    CCmd cmd;
    cmd.m_strCurDir = u"1:\\a\\c\\";
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"..\\b", u"1:\\a\\b"},
        {u"\\x", u"1:\\x"},
        {u"1:x", u"1:\\x"},
        {u"/temp/f.txt", u"1:\\temp\\f.txt"},
        {u"\"  f.txt  \"", u"1:\\a\\c\\f.txt"},
        {u"", u"1:\\a\\c\\"},
        {u"2:\\y\\.\\z", u"2:\\y\\z"},
        {u"..\\..\\..\\..\\q", u"1:\\q"},
        {u"1:\\..", u"1:\\"},
        {u"x\\.", u"1:\\a\\c\\x\\"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        cmd.GetFullPath(c.in, out);
        EXPECT_EQ(out, c.out) << ce::Utf16ToUtf8(c.in);
    }
    std::u16string drive;
    EXPECT_TRUE(CCmd::SetDrive(u"A:", drive));
    EXPECT_EQ(drive, u"A:\\");
    EXPECT_FALSE(CCmd::SetDrive(u"1:\\", drive));
    EXPECT_EQ(drive, u"");
}

TEST(Cmd, SecretsAreMaskedForTheLog) {
    EXPECT_EQ(MaskSecrets(u"certimport a.pfx -PWD \"p w\" -x"),
              u"certimport a.pfx -PWD ******** -x");
    EXPECT_EQ(MaskSecrets(u"echo -pwdless"), u"echo -pwdless");
    EXPECT_EQ(MaskSecrets(u"x -pwd"), u"x -pwd");
}

// An error without a command goes to the log as given: its text is the
// line's format, so each '%' in it must come out as one '%'.
std::vector<std::u16string> g_logged;

TEST(Cmd, ErrorTextIsLoggedAsGivenPercentSignsIncluded) {
    g_pfnLogSink = [](LPCWSTR) {};
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR text) { g_logged.emplace_back(text); };
    const std::u16string texts[] = {u"plain", u"50% done", u"%s %d %%", u"%", u"%%%x%", u""};
    CCmd cmd;
    for (const std::u16string& text : texts)
        cmd.PrintError(text, nullptr);
    g_pfnLogObserver = nullptr;
    g_pfnLogSink = nullptr;
    ASSERT_EQ(g_logged.size(), std::size(texts));
    for (size_t i = 0; i < g_logged.size(); ++i)
        EXPECT_EQ(g_logged[i], texts[i]) << ce::Utf16ToUtf8(texts[i]);
}

} // namespace
