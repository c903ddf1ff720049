// Message boxes and the environment macros: scripts and DM 128 on prepared
// devices.
#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/phone_device.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <functional>

using ce::testing::FreshDevice;
using dm_testing::Answer;
using dm_testing::Ask;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::Request;
using dm_testing::TestHost;

namespace {

std::string LastJournalLine() {
    std::string j = ce::JournalRead();
    if (!j.empty() && j.back() == '\n') j.pop_back();
    size_t nl = j.rfind('\n');
    return nl == std::string::npos ? j : j.substr(nl + 1);
}

TEST(MessageBoxes, EachStyleAndDefaultWithTheAnswerReturned) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    TestHost host(&dm_testing::RunEntryPoints());
    struct Case {
        const char16_t* line;
        const char* answer; // the profile's
        const char* journal;
        Lines reply;
    } cases[] = {
        {u"showmessagebox Continue? 30 MB_YESNO NO",
         "IDNO after 2",
         "MessageBox \"Confirmation\" \"Continue?\" flags=0x00050124 seconds=30 answer=IDNO",
         {"ShowMessageBoxReturn=IDNO"}},
        {u"showmessagebox Continue? NO_TIMER 2 yes",
         "IDYES",
         "MessageBox \"Confirmation\" \"Continue?\" flags=0x00050024 answer=IDYES",
         {"ShowMessageBoxReturn=IDYES"}},
        {u"showmessagebox Continue? no_timer mb_iconquestion 2",
         "IDCANCEL",
         "MessageBox \"Question\" \"Continue?\" flags=0x00050121 answer=IDCANCEL",
         {"ShowMessageBoxReturn=IDCANCEL"}},
        {u"showmessagebox Continue? 0 4 OK",
         "IDOK",
         "MessageBox \"Question\" \"Continue?\" flags=0x00050021 answer=IDOK",
         {"ShowMessageBoxReturn=IDOK"}},
        {u"showmessagebox Continue?",
         "",
         "MessageBox \"Information\" \"Continue?\" flags=0x00050040 "
         "answer=IDOK",
         {}},
        {u"showmessagebox Continue? 0 MB_ICONEXCLAMATION",
         "",
         "MessageBox \"Warning\" \"Continue?\" flags=0x00050030 answer=IDOK",
         {}},
        {u"showmessagebox \"Continue?\" 0 5 CANCEL",
         "",
         "MessageBox \"Error\" \"Continue?\" flags=0x00050010 answer=IDOK",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.line));
        ce::ProfileSet("MessageBox", "Continue?", c.answer);
        EXPECT_EQ(Play(host, c.line), c.reply);
        EXPECT_EQ(LastJournalLine(), c.journal);
    }
    size_t shown = ce::JournalRead().size();
    const Lines syntax{"Invalid command syntax.\r\n"};
    for (const char16_t* bad :
         {u"showmessagebox", u"showmessagebox hi 5 7", u"showmessagebox hi 5 6",
          u"showmessagebox hi 5 MB_OKCANCEL", u"showmessagebox hi 5 1 3",
          u"showmessagebox hi 5 1 MAYBE", u"showmessagebox hi 0x5g", u"showmessagebox hi 5 01"}) {
        EXPECT_EQ(Play(host, bad), syntax) << ce::Utf16ToUtf8(bad);
    }
    EXPECT_EQ(ce::JournalRead().size(), shown); // none was shown
}

// "ITC50.dll" answering with the serial number or the given result.
std::string SerialLibrary(const char* result, bool withFunction = true) {
    if (!withFunction) return "int Other(void) { return 0; }\n";
    return std::string(
               "int ITCGetSerialNumber(unsigned short* s, unsigned int n) {\n"
               "    const char* t = \"SN42\";\n"
               "    for (int i = 0; t[i] && i + 1 < (int)n; i++) { s[i] = t[i]; s[i + 1] = 0; }\n"
               "    return ") +
           result + ";\n}\n";
}

std::string Expand(TestHost& host, const char16_t* text) {
    Answer a = Ask(host.Session(), 128, Request().S(text));
    MB reply;
    reply.Append(a.payload.data(), int(a.payload.size()));
    reply.SetReadPos(0);
    std::u16string s;
    reply.PopString(s);
    return ce::Utf16ToUtf8(s);
}

void SetUserCount(LPCWSTR key, LPCWSTR name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}

void Wireless(const char* ssid, const char* bssid, const char* rssi) {
    ce::ProfileSet("Adapters", "Count", "1");
    ce::ProfileSet("Adapter1", "Name", "WLAN1");
    ce::ProfileSet("Adapter1", "Mac", "00:0A:0B:0C:0D:0E");
    ce::ProfileSet("Adapter1", "Ip", "10.0.0.9");
    ce::ProfileSet("Adapter1", "Wireless", "1");
    ce::ProfileSet("Adapter1", "PhysicalMedium", "9");
    ce::ProfileSet("Adapter1", "Ssid", ssid);
    if (bssid) ce::ProfileSet("Adapter1", "Bssid", bssid);
    ce::ProfileSet("Adapter1", "Rssi", rssi);
}

TEST(Macros, AgentConfigurationAndTheLineRules) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    CBexaConfig::WriteProfileString(u"Device", u"DeviceName", u"%FWSITENAME%");
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Plant 7");
    CBexaConfig::WriteProfileString(u"Locations", u"Device", u"Dock");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", u"ds1.example:5494");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr2", u"ds2");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr4", u"ds4");
    RegWriteAppString(u"ZdaDir", u"\\IPSM\\");
    TestHost host(&dm_testing::RunEntryPoints());
    struct Case {
        const char16_t* text;
        const char* expanded;
    } cases[] = {
        {u"[%FWDSLIST%]", "[ds1.example;ds2]"},
        {u"%FWDEVICENAME%|%FWSITENAME%|%FWDEVICELOCATION%", "%FWSITENAME%|Plant 7|Dock"},
        {u"a%FWSTATUS%b", "ab"},
        {u"%FWSTABLESTOREDIR%", "\\IPSM"},
        {u"%fwsitename% %FWsitename% %Fwsitename%", "%fwsitename% Plant 7 %Fwsitename%"},
        {u"100%% %FWNOSUCH% %FWCABFILE%", "100%% %FWNOSUCH% %FWCABFILE%"},
        {u"%REG://HKLM\\x% %FWSITENAME%", "%REG://HKLM\\x% Plant 7"},
        {u"%FWCONFIG% %fwconfig 2%", "%FWCONFIG% %fwconfig 2%"},
        {u"%MISSED_CALLS%|%SMS_COUNT%", "|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(host, c.text), c.expanded) << ce::Utf16ToUtf8(c.text);
    platform_testing::LogCapture log;
    EXPECT_EQ(Expand(host, u"%FWCONFIG%"), "%FWCONFIG%");
    EXPECT_TRUE(log.Has("ERROR: cannot find ctlpnl.exe"));
    dm_testing::PutHost("\\Windows\\ctlpnl.exe", "");
    EXPECT_EQ(Expand(host, u"%FWCONFIG%"), "%FWCONFIG%");
    EXPECT_TRUE(log.Has("ERROR: cannot find deviceconfig.cpl"));
    dm_testing::PutHost("\\Windows\\deviceconfig.cpl", "");
    EXPECT_EQ(Expand(host, u"%FWCONFIG% %fwconfig 2%"),
              "\\windows\\ctlpnl.exe, \\windows\\deviceconfig.cpl, Remote Tidewarden, 0 "
              "\\windows\\ctlpnl.exe, \\windows\\deviceconfig.cpl, Remote Tidewarden, 0,2");

    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Quillfern Remote Tidewarden Agent", 0,
                   nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueEx(k, u"CabFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"\\Temp\\a.cab"), 24);
    RegCloseKey(k);
    DWORD missed = 3, voice = DWORD(-2);
    SetUserCount(u"System\\State\\Phone", u"Missed Call Count", REG_DWORD, &missed, 4);
    SetUserCount(u"System\\State\\Messages\\VMail\\Total\\Unread", u"Count", REG_DWORD, &voice, 4);
    SetUserCount(u"System\\State\\Messages\\SMS\\Unread", u"Count", REG_SZ, u"12", 6);
    SetUserCount(u"System\\State\\Messages\\TotalEmail\\Unread", u"Count", REG_DWORD, &missed, 4);
    EXPECT_EQ(
        Expand(host, u"%FWCABFILE% %MISSED_CALLS% %VOICEMAIL_COUNT% %SMS_COUNT% %EMAIL_COUNT%"),
        "\\Temp\\a.cab 3 1 12 3");

    // The interpreter expands them in the whole line, the command word too.
    EXPECT_EQ(Play(host, u"set S=%FWSITENAME%\n%FWSTATUS%set T=%fwsitename%"),
              (Lines{"S=Plant 7", "T=%fwsitename%"}));
}

TEST(Macros, NetworkWifiAndPhone) {
    struct Case {
        const char* what;
        std::function<void(const FreshDevice&)> prepare;
        const char16_t* text;
        const char* expanded;
    } cases[] = {
        {"no network", [](const FreshDevice&) { ce::ProfileSet("Network", "HostName", "dev"); },
         u"%MAC%|%IP%|%SSID%|%RSSI%", "*NOMAC*|*NOIP*||"},
        {"network",
         [](const FreshDevice&) {
             ce::ProfileSet("Network", "HostName", "dev");
             ce::ProfileSet("Network", "HostAddress", "10.1.2.3");
             Wireless("Office", "00:11:22:AA:BB:CC", "-61");
         },
         u"%MAC%|%IP%|%RSSI%", "000A0B0C0D0E|10.1.2.3|Signal Strength : Very good"},
        {"associating", [](const FreshDevice&) { Wireless("Office", nullptr, "-61"); }, u"%SSID%",
         "SSID (Associating) : Office"},
        {"phone number",
         [](const FreshDevice& d) {
             platform_testing::InstallFakePhone(d, {"Coredll.dll", "CellCore.dll"});
             ce::ProfileSet("Telephony", "Lines", "Cellular Line");
             ce::ProfileSet("Telephony", "Address", " +15550100 ");
         },
         u"%PHONENUMBER%", "+15550100"},
        {"no phone number",
         [](const FreshDevice& d) {
             platform_testing::InstallFakePhone(d, {"Coredll.dll", "CellCore.dll"});
             ce::ProfileSet("Telephony", "Lines", "Cellular Line");
         },
         u"%PHONENUMBER%", "??? ??? ????"},
        {"no telephony", [](const FreshDevice&) {}, u"%PHONENUMBER%", "??? ??? ????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice device("100");
        c.prepare(device);
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_EQ(Expand(host, c.text), c.expanded);
    }
    FreshDevice device("100");
    Wireless("Office", "00:11:22:AA:BB:CC", "-61");
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Expand(host, u"%SSID%").rfind("SSID : Office - ", 0), 0u);
    struct Level {
        const char* rssi;
        const char* text;
    } levels[] = {{"-91", "No signal"}, {"-90", "Very low"},  {"-82", "Very low"},
                  {"-81", "Low"},       {"-72", "Low"},       {"-71", "Good"},
                  {"-68", "Good"},      {"-67", "Very good"}, {"-58", "Very good"},
                  {"-57", "Excellent"}};
    for (const Level& l : levels) {
        ce::ProfileSet("Adapter1", "Rssi", l.rssi);
        EXPECT_EQ(Expand(host, u"%RSSI%"), std::string("Signal Strength : ") + l.text) << l.rssi;
    }
}

TEST(Macros, SerialNumberFromTheMakersLibrary) {
    FreshDevice device("100");
    TestHost host(&dm_testing::RunEntryPoints());
    platform_testing::LogCapture log;
    EXPECT_EQ(Expand(host, u"%SERIALNUM%"), "*NOSERIALNUMBER*");
    std::filesystem::path dll = device.Fs() / "Windows" / "ITC50.dll";
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, SerialLibrary("0")));
    EXPECT_EQ(Expand(host, u"%SERIALNUM%"), "SN42");
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, SerialLibrary("0x57")));
    EXPECT_EQ(Expand(host, u"%serialnum%"), "*NOSERIALNUMBER*");
    EXPECT_TRUE(log.Has("ERROR: CFWEnv::GetSerilaNumber : ITCGetSerialNumber fail(0x57)"));
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, SerialLibrary("0", false)));
    EXPECT_EQ(Expand(host, u"%SERIALNUM%"), "*NOSERIALNUMBER*");
    EXPECT_TRUE(
        log.Has("ERROR: CFWEnv::GetSerilaNumber : GetProcAddress(ITCGetSerialNumber) fail("));
}

} // namespace
