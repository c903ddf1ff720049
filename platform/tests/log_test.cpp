#include "platform/log.h"

#include "platform/testing/device_log.h"
#include "platform/testing/log_layout.h"

#include "ce/testing/clock_scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using ce::testing::FreshDevice;
using namespace platform_testing;

namespace {

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_bLogDebug = FALSE;
        g_nLogAppendsSinceSizeTest = 0;
    }
    FreshDevice device_;
};

TEST_F(LogTest, LinesHaveTheLayoutAndLevelWords) {
    LogEvent(u"CommMgr: %s %d", u"port", 5494);
    LogWarning(u"w");
    LogError(u"Reg: Error %d opening key '%s'", 5, u"Software\\Apps");
    LogDebug(u"hidden");
    g_bLogDebug = TRUE;
    LogDebug(u"shown");

    std::string text = LogText(device_);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> lines = LogLines(device_);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_TRUE(platform_testing::log_layout::Parse(line, nullptr)) << line;
    EXPECT_NE(lines[0].find("\tEVENT: CommMgr: port 5494"), std::string::npos);
    EXPECT_NE(lines[1].find("\tWARNING: w"), std::string::npos);
    EXPECT_NE(lines[2].find("\tERROR: Reg: Error 5 opening key 'Software\\Apps'"),
              std::string::npos);
    EXPECT_NE(lines[3].find("\tDEBUG: shown"), std::string::npos);
    // The thread identifier is the caller's.
    char id[16];
    std::snprintf(id, sizeof id, "(0x%08x)", GetCurrentThreadId());
    EXPECT_NE(lines[0].find(id), std::string::npos);
}

TEST_F(LogTest, HiddenDebugLinesDoNotCount) {
    LogDebug(u"hidden");
    EXPECT_EQ(g_nLogAppendsSinceSizeTest, 0);
    LogEvent(u"one");
    EXPECT_EQ(g_nLogAppendsSinceSizeTest, 1);
}

TEST_F(LogTest, LongTextIsCutToAThousandCharacters) {
    std::u16string longText(1500, u'x');
    LogEvent(u"%s", longText.c_str());
    std::vector<std::string> lines = LogLines(device_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1000u);
    EXPECT_EQ(LogText(device_).size(), 1002u);
}

TEST_F(LogTest, ATextLoggedAsItIsMatchesTheFormattersLine) {
    // "%s" alone takes a shorter way than other formats: the lines must be
    // the same, cut at the same place.
    static std::vector<std::u16string> seen;
    seen.clear();
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR text) { seen.emplace_back(text); };
    for (size_t n : {0, 1, 999, 1000, 1001, 1500}) {
        std::u16string text;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char16_t>(u'a' + i % 26 + (i % 7 == 0 ? 0x4E00 : 0));
        LogEvent(u"%s", text.c_str());
        LogEvent(u"%s%s", text.c_str(), u"");
    }
    g_pfnLogObserver = nullptr;
    ASSERT_EQ(seen.size(), 12u);
    for (size_t i = 0; i < seen.size(); i += 2)
        EXPECT_EQ(seen[i], seen[i + 1]) << seen[i + 1].size();
    std::vector<std::string> lines = LogLines(device_);
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); i += 2)
        EXPECT_EQ(lines[i].substr(lines[i].find(')')), lines[i + 1].substr(lines[i + 1].find(')')));
}

TEST_F(LogTest, OneByteIsWrittenPerCharacter) {
    // U+00E9 is in the 8-bit code page, U+4E2D is not.
    LogEvent(u"caf\u00e9 \u4e2d.");
    std::vector<std::string> lines = LogLines(device_);
    ASSERT_EQ(lines.size(), 1u);
    std::string tail = lines[0].substr(lines[0].find("EVENT: ") + 7);
    EXPECT_EQ(tail, std::string("caf\xe9 ?."));
}

TEST_F(LogTest, ALockedFileLosesTheLineAndDoesNotCount) {
    HANDLE holder = CreateFile(u"\\EnrolAgent.log", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    LogEvent(u"lost");
    EXPECT_EQ(g_nLogAppendsSinceSizeTest, 0);
    CloseHandle(holder);
    LogEvent(u"kept");
    std::vector<std::string> lines = LogLines(device_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// A file of 'filler' lines of 99 bytes plus CR LF, cut to exactly `bytes`.
std::string Filler(size_t bytes) {
    std::string line(99, 'a');
    line += "\r\n";
    std::string text;
    while (text.size() < bytes)
        text += line;
    text.resize(bytes);
    return text;
}

// The size of one EVENT line with text "boundary" and its CR LF.
size_t BoundaryLineBytes(const FreshDevice& device) {
    LogEvent(u"boundary");
    size_t bytes = LogText(device).size();
    std::filesystem::remove(device.Fs() / "EnrolAgent.log");
    return bytes;
}

TEST_F(LogTest, TrimStartsAboveTheThresholdOnTheFiftiethLine) {
    const size_t line = BoundaryLineBytes(device_);
    struct Case {
        size_t finalSize;
        bool trimmed;
    } cases[] = {{819200, false}, {819201, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finalSize);
        WriteHostFile(device_.Fs() / "EnrolAgent.log", Filler(c.finalSize - line));
        g_nLogAppendsSinceSizeTest = 49;
        LogEvent(u"boundary");
        EXPECT_EQ(g_nLogAppendsSinceSizeTest, 0);
        std::string text = LogText(device_);
        if (!c.trimmed) {
            EXPECT_EQ(text.size(), c.finalSize);
            continue;
        }
        EXPECT_LT(text.size(), 204800u);
        // The kept text starts right after a line feed of the old text.
        std::string old = Filler(c.finalSize - line);
        size_t cut = c.finalSize - 204800;
        size_t lf = old.find('\n', cut);
        ASSERT_NE(lf, std::string::npos);
        EXPECT_EQ(text.size(), c.finalSize - lf - 1);
        EXPECT_EQ(text.substr(0, 10), std::string(10, 'a'));
        EXPECT_NE(text.find("EVENT: boundary\r\n"), std::string::npos);
    }
}

TEST_F(LogTest, SizeIsOnlyTestedOnEveryFiftiethLine) {
    WriteHostFile(device_.Fs() / "EnrolAgent.log", Filler(900000));
    g_nLogAppendsSinceSizeTest = 10;
    LogEvent(u"no test yet");
    EXPECT_GT(LogText(device_).size(), 900000u);
}

TEST_F(LogTest, TailWithoutLineFeedKeepsOnlyTheLastByte) {
    // No line feed at all in the tail: the line's own LF is the very last byte.
    std::string text(900000, 'b');
    WriteHostFile(device_.Fs() / "EnrolAgent.log", text);
    g_nLogAppendsSinceSizeTest = 49;
    std::u16string longText(990, u'c');
    LogEvent(u"%s", longText.c_str());
    // The appended line holds no LF but its last: 204,800 bytes back there is none.
    EXPECT_EQ(LogText(device_), "\n");
}

// Whole lines at set times: each field in its width (a wider number in all
// its digits), the thread in eight lower-case hexadecimal digits, the line cut
// at 1000 characters however long its text. The held clock reads the set
// time to the millisecond it rounds to.
TEST_F(LogTest, LinesAreTheTimeThreadLevelAndTextInTheirWidths) {
    ce::testing::HeldClock held;
    char thread[16];
    std::snprintf(thread, sizeof thread, "(0x%08x): ", GetCurrentThreadId());
    // What a text may fill after a four-digit year's prefix, "\t", "ERROR: ".
    const size_t room = 1000 - std::string("2026/03/04 05:06:07.089").size() - 14 - 8;
    struct Case {
        SYSTEMTIME time;
        std::string text;
        size_t textKept;
    } cases[] = {
        {{2026, 3, 3, 4, 5, 6, 7, 89}, "x", 1},
        {{1999, 12, 5, 31, 23, 59, 59, 999}, "x", 1},
        {{2026, 1, 4, 1, 0, 0, 0, 500}, "x", 1},
        {{11000, 7, 1, 9, 8, 7, 6, 5}, "x", 1},
        {{2026, 3, 3, 4, 5, 6, 7, 89}, std::string(room, 'y'), room},
        {{2026, 3, 3, 4, 5, 6, 7, 89}, std::string(room + 1, 'y'), room},
        {{2026, 3, 3, 4, 5, 6, 7, 89}, std::string(995, 'y'), room},
        {{11000, 3, 3, 4, 5, 6, 7, 89}, std::string(room, 'y'), room - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time.wYear) + " text of " + std::to_string(c.text.size()));
        std::filesystem::remove(LogFile(device_));
        ASSERT_TRUE(SetLocalTime(&c.time));
        SYSTEMTIME now;
        GetLocalTime(&now);
        EXPECT_EQ(now.wYear, c.time.wYear);
        EXPECT_EQ(now.wMinute, c.time.wMinute);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03u", now.wYear,
                      now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                      unsigned(now.wMilliseconds));
        LogError(u"%hs", c.text.c_str());
        std::vector<std::string> lines = LogLines(device_);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0],
                  stamp + std::string(thread) + "\tERROR: " + c.text.substr(0, c.textKept));

        WCHAR line[kLogLineChars + 1];
        FormatLogLine(line, u"text");
        EXPECT_EQ(ce::Utf16ToUtf8(line), stamp + std::string(thread) + "text");
    }
}

} // namespace
