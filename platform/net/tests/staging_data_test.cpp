#include "platform/net/tagstage_data_processor.h"

#include "ce/testing/fresh_device.h"
#include "platform/net/tests/staging_text.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using platform_testing::LogFileHas;
using staging_testing::Network;
using staging_testing::Record;

namespace {

DWORD FailedToConfigure() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kStagingResultKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xDEAD;
    DWORD value = 0xDEAD, type = 0, size = sizeof value;
    RegQueryValueEx(key, kStagingResultValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                    &size);
    RegCloseKey(key);
    return type == REG_DWORD ? value : 0xDEAD;
}

TEST(StagingFields, SeparatorsFieldsAndEscapes) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> fields; // what GetNextField gives in turn
        std::u16string rest;                // the text after the last "~"
    } cases[] = {
        {u"a~b~", {u"a", u"b"}, u""},
        {u"a^~b~c~", {u"a~b", u"c"}, u""},
        {u"a^^~b~", {u"a^", u"b"}, u""},
        {u"a^^^~b~", {u"a^~b"}, u""},
        {u"~~", {u"", u""}, u""},
        {u"one~last part", {u"one"}, u"last part"},
        {u"no separator", {}, u"no separator"},
        {u"x^y~", {u"xy"}, u""},
        {u"", {}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.text));
        CString text(c.text);
        int pos = 0;
        for (const std::u16string& want : c.fields) {
            ASSERT_GE(FindNextSeparator(text, pos), pos);
            EXPECT_EQ(GetNextField(text, pos).str(), want);
        }
        EXPECT_EQ(FindNextSeparator(text, pos), -1);
        int kept = pos;
        EXPECT_EQ(GetNextField(text, pos).str(), u"");
        EXPECT_EQ(pos, kept);
        EXPECT_EQ(text.Mid(pos).str(), c.rest);
    }
    EXPECT_TRUE(IsEscaped(u"a^~", 2));
    EXPECT_FALSE(IsEscaped(u"a^^~", 3));
    EXPECT_FALSE(IsEscaped(u"~", 0));
    EXPECT_EQ(UnescapeField(u"^^^~x^").str(), u"^~x");
}

TEST(StagingRecords, HeadersAcrossTheBase95Range) {
    struct Case {
        WCHAR c0, c1;
        int length;
    } cases[] = {
        {u' ', u' ', 0},  {u' ', u'#', 3},           {u' ', u'~', 94},           {u'!', u' ', 95},
        {u'!', u'!', 96}, {u'$', u'\'', 4 * 95 + 7}, {u'~', u'~', 94 * 95 + 94},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::u16string payload(c.length, u'p');
        std::u16string text = u"03";
        text += c.c0;
        text += c.c1;
        text += payload + u"07  ";
        CString rest(text), header, got;
        CTagstageDataProcessor p;
        ASSERT_TRUE(p.ParseRecord(rest, header, got));
        EXPECT_EQ(header.str(), text.substr(0, 4));
        EXPECT_EQ(p.m_nLastRecordType, 3);
        EXPECT_EQ(got.GetLength(), c.length);
        EXPECT_EQ(rest.str(), u"07  ");
        ASSERT_TRUE(p.ParseRecord(rest, header, got));
        EXPECT_EQ(p.m_nLastRecordType, 7);
        EXPECT_EQ(rest.str(), u"");
    }
}

TEST(StagingRecords, BadHeadersAreRefused) {
    const std::u16string cases[] = {
        u"3",                          // shorter than a header
        u"0A  ",                       // type not two digits
        u" 3  ",                       // ditto
        std::u16string(u"03\x1F ", 4), // a length character below 0x20
        u"03 \x7F",                    // above 0x7E
        u"03 #ab",                     // payload of 3 past the text
    };
    for (const std::u16string& c : cases) {
        CString text(c), header, payload;
        CTagstageDataProcessor p;
        EXPECT_FALSE(p.ParseRecord(text, header, payload));
        EXPECT_EQ(text.str(), c);
    }
}

TEST(StagingWalk, UnknownAndBadRecordsStopTheWalk) {
    FreshDevice device("1000");
    struct Case {
        std::u16string text;
        DWORD failed;
        const char* line;
    } cases[] = {
        {Record(7, u"x~") + Record(3, u"never~"), 1,
         "[CTagstageDataProcessor::ExecuteData]: Unknown command type: 7"},
        {u"03 ~short", 1, "[CTagstageDataProcessor::ExecuteData]: Bad record header '03 ~'"},
        {u"x", 0, nullptr},
        {u"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.text));
        CTagstageDataProcessor p;
        EXPECT_EQ(p.ExecuteData(c.text), 0);
        EXPECT_EQ(FailedToConfigure(), c.failed);
        if (c.line) {
            EXPECT_TRUE(LogFileHas(device, c.line));
        }
    }
    // The Wi-Fi record after the unknown one was never applied.
    EXPECT_FALSE(LogFileHas(device, "never"));
}

TEST(StagingWalk, WifiRecordsInARowAreAllAppliedAndTheLastDecides) {
    FreshDevice device("1000");
    wifi_testing::SetUpWifiDevice(device);
    Network office{u"Office"}, lab{u"Lab"};
    // A bad WEP key fails the second record.
    Network bad{u"Bad", u"0", u"0", u"1", u"0", u"1234567"};
    CTagstageDataProcessor p;
    p.ExecuteData(Record(3, office.Text()) + Record(3, lab.Text()));
    EXPECT_EQ(FailedToConfigure(), 0u);
    EXPECT_EQ(wifi_testing::PreferredSsids(), (std::vector<std::string>{"Lab", "Office"}));

    p.ExecuteData(Record(3, bad.Text()) + Record(3, office.Text()));
    EXPECT_EQ(FailedToConfigure(), 1u);
    p.ExecuteData(Record(3, office.Text()) + Record(3, bad.Text()));
    EXPECT_EQ(FailedToConfigure(), 1u);
    EXPECT_EQ(platform_testing::LogFileCount(
                  device, "ApplyZeroConfig::Error: The WEP key length is incorrect"),
              2);
    p.ExecuteData(Record(3, lab.Text()));
    EXPECT_EQ(FailedToConfigure(), 0u);
}

} // namespace
