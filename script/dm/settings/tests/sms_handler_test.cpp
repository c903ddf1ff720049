// DM 142 through the fake "sms.dll", which journals each message it sends.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/phone_device.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Ask;
using dm_testing::Request;
using dm_testing::TestHost;

namespace {

std::vector<std::string> SentLines() {
    std::vector<std::string> out;
    std::string j = ce::JournalRead();
    size_t at = 0;
    while (at < j.size()) {
        size_t nl = j.find('\n', at);
        if (nl == std::string::npos) nl = j.size();
        std::string line = j.substr(at, nl - at);
        if (line.rfind("Sms", 0) == 0) out.push_back(line);
        at = nl + 1;
    }
    return out;
}

DWORD Send(TestHost& host, const char16_t* recipients, const char16_t* text) {
    return Ask(host.Session(), 142, Request().U(7).S(recipients).S(text)).status;
}

TEST(SmsSend, EveryNumberGetsTheMessageAndTheFirstFailureIsReported) {
    FreshDevice device("100");
    platform_testing::InstallFakePhone(device, {"sms.dll"});
    TestHost host(&dm_testing::RunEntryPoints());
    std::u16string longNumber(300, u'5');
    std::u16string list = u"+4912345;;0170555;" + longNumber;
    EXPECT_EQ(Send(host, list.c_str(), u"Hi there"), 0u);
    std::string five(255, '5');
    EXPECT_EQ(SentLines(),
              (std::vector<std::string>{
                  "SmsOpen \"Microsoft Text SMS Protocol\" mode=2",
                  "SmsSendMessage type=1 to=+4912345 class=1 provider=688 encoding=0 text=Hi there",
                  "SmsSendMessage type=0 to=0170555 class=1 provider=688 encoding=0 text=Hi there",
                  "SmsSendMessage type=0 to=" + five +
                      " class=1 provider=688 encoding=0 text=Hi there"}));

    // A failure for an earlier number is not hidden by later successes.
    ce::ProfileSet("Sms", "Fail", "0170555");
    EXPECT_EQ(Send(host, u"0170555;+4912345", u"x"), 0x80004005u);
    EXPECT_NE(SentLines().back().find("to=+4912345"), std::string::npos);
    EXPECT_EQ(Send(host, u"+4912345", u""), DWORD(ERROR_INVALID_PARAMETER));

    platform_testing::LogCapture log;
    ce::ProfileSet("Sms", "OpenError", "0x80070005");
    EXPECT_EQ(Send(host, u"+4912345", u"x"), 0x80070005u);
    EXPECT_TRUE(log.Has("ERROR: DM::SmsSend() Error opening SMS error: -2147024891"));
}

TEST(SmsSend, WithoutTheLibraryTheLoadErrorIsTheStatus) {
    FreshDevice device("100");
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_NE(Send(host, u"+4912345", u"x"), 0u);
}

} // namespace
