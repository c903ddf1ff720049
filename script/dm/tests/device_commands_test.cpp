// The device commands (setdate, turnoff, lockdevice, replacetxt, the profile
// string writers) and the messaging commands run as scripts through the
// script host and the in-process DM server.
#include "ce/testing/fresh_device.h"
#include "platform/config/bexa_config.h"
#include "platform/testing/phone_device.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using ce::testing::FreshDevice;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::TestHost;

namespace {

class DeviceCommands : public ::testing::Test {
  protected:
    DeviceCommands() { dm_testing::PlaceResourceLibraries(); }
    FreshDevice device_{"100"};
};

TEST_F(DeviceCommands, SetDateChecksItsTokensAndMovesTheClock) {
    TestHost host(&dm_testing::RunEntryPoints());
    const std::string format = "Invalid command syntax.  Provided Date parameter is in not "
                               "correct format.  \r\n";
    const std::string date = "Invalid command syntax.  Provided Date parameter is invalid.  \r\n";
    const std::string timeFormat = "Invalid command syntax.  Provided Time parameter is in not "
                                   "correct format.  \r\n";
    const std::string time = "Invalid command syntax.  Provided Time parameter is invalid.  \r\n";
    const std::string syntax = "Invalid command syntax.\r\n";
    struct Case {
        const char16_t* line;
        std::string reply; // empty: accepted
    } cases[] = {
        {u"setdate", syntax},
        {u"setdate 1/2/2011", format},
        {u"setdate 01-02", format},
        {u"setdate ab-02-2011", format},
        {u"setdate 13-01-2011", date},
        {u"setdate 00-01-2011", date},
        {u"setdate 01-32-2011", date},
        {u"setdate 01-01-1600", date},
        {u"setdate 01-01-2101", date},
        {u"setdate 01-02-2011 10.00.00", timeFormat},
        {u"setdate 01-02-2011 25:00:00", time},
        {u"setdate 01-02-2011 10:60:00", time},
        {u"setdate 01-02-2011 10:00:60", time},
        {u"setdate 01-02-2011 10:00:00 x", syntax},
        {u"setdate 01-02-2011x 10:00:00x", ""}, // the patterns stop after the numbers
        {u"setdate 1-1-1601 0:0:0", ""},
        {u"setdate 12-31-2100 23:59:59", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.line));
        Lines reply = Play(host, c.line);
        EXPECT_EQ(reply, c.reply.empty() ? Lines{} : Lines{c.reply});
    }

    EXPECT_EQ(Play(host, u"setdate 07-04-2031 13:14:15"), Lines{});
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(std::vector<int>({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute}),
              std::vector<int>({2031, 7, 4, 13, 14}));
    // 2-29-2011 passes the checks and the device refuses the day.
    EXPECT_EQ(Play(host, u"setdate 2-29-2011"), Lines{"Error setting date."});
    EXPECT_EQ(Play(host, u"setdate 01-02-2030"), Lines{});
    GetLocalTime(&now);
    EXPECT_EQ(std::vector<int>({now.wYear, now.wMonth, now.wDay, now.wHour}),
              std::vector<int>({2030, 1, 2, 13}))
        << "the time of day is kept";
}

TEST_F(DeviceCommands, LockAndMessagesReportTheDevicesStatus) {
    platform_testing::InstallFakePhone(device_, {"sms.dll"});
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Play(host, u"lockdevice abc\nlockdevice 5"),
              (Lines{"Usage: lockdevice <minutes>", "\tFailed to lock device\r\n"}));
    EXPECT_EQ(Play(host, u"sendsms 5551234;+5555678 \"Hello there\""),
              Lines{"Message sent successfully\r\n"});
    std::string journal = ce::JournalRead();
    EXPECT_NE(journal.find("type=0 to=5551234 class=1 provider=688 encoding=0 text=Hello there"),
              std::string::npos);
    EXPECT_NE(journal.find("type=1 to=+5555678 class=1 provider=688 encoding=0 text=Hello there"),
              std::string::npos);
    ce::ProfileSet("Sms", "Fail", "5551234");
    EXPECT_EQ(Play(host, u"sendsms 5551234;+5555678 x\nsendsms 5551234"),
              (Lines{"Error 80004005 sending message\r\n",
                     "Usage: sendsms <recipient(s)> <message>\r\nSeparate recipient phone "
                     "numbers with ';'\r\n"}));
}

} // namespace
