// The configuration commands (turnoff, replacetxt, the profile string
// writers, xmlconfig, zeroconfig, itcssconfig, oemsettings, smsreportpn) run
// as scripts: each status the device answers becomes the command's text.
#include "ce/testing/fresh_device.h"
#include "ce/testing/project_dll.h"
#include "ce/testing/shared_object.h"
#include "platform/config/bexa_config.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/testing/agent_folder.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using ce::testing::FreshDevice;
using dm_testing::GetHost;
using dm_testing::Joined;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::PutHost;
using dm_testing::TestHost;

namespace {

class ConfigCommands : public ::testing::Test {
  protected:
    ConfigCommands() { dm_testing::PlaceResourceLibraries(); }
    ~ConfigCommands() override { platform_testing::ForgetAgentFolder(); }

    struct Case {
        const char16_t* line;
        Lines reply;
    };
    void PlayEach(TestHost& host, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(ce::Utf16ToUtf8(c.line));
            EXPECT_EQ(Joined(Play(host, c.line)), Joined(c.reply));
        }
    }

    FreshDevice device_{"100"};
};

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A settings function recording the type and file it gets and answering with
// the number in the device root's "oem-result" (0 without it).
const char kSettingsLibrary[] =
    "#include <stdio.h>\n#include <stdlib.h>\n"
    "unsigned int Apply(unsigned int type, const unsigned short* file) {\n"
    "    const char* root = getenv(\"TAGSTAGE_DEVICE_ROOT\");\n"
    "    char p[4096]; snprintf(p, sizeof p, \"%s/oem\", root);\n"
    "    FILE* f = fopen(p, \"w\"); fprintf(f, \"%u:\", type);\n"
    "    for (; *file; file++) fputc(*file, f);\n"
    "    fclose(f);\n"
    "    char r[32] = \"0\"; snprintf(p, sizeof p, \"%s/oem-result\", root);\n"
    "    if ((f = fopen(p, \"r\"))) { if (!fgets(r, sizeof r, f)) r[0] = 0; fclose(f); }\n"
    "    return (unsigned int)strtoul(r, 0, 0);\n"
    "}\n";

std::string ItcssLibrary(const char* result) {
    return std::string("unsigned int ITCSSConfigFromFileW(const void* in, const void* out, "
                       "void* buffer, unsigned int* size, unsigned int a, unsigned int b, "
                       "unsigned int c) { return ") +
           result + "; }\n";
}

TEST_F(ConfigCommands, TurnOffAndWipeReportTheRefusalAndTheScriptGoesOn) {
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Joined(Play(host, u"turnoff\nreset /w /delay 30\nreset /W x\nlockdevice 0")),
              Joined({"Error turning off device.\r\n", "Error wiping device.\r\n",
                      "Error wiping device.\r\n", "Usage: lockdevice <minutes>"}));
}

TEST_F(ConfigCommands, LockDeviceStartsTheKioskProgramWithTheMinutes) {
    PutHost("\\Windows\\ZIZidad.exe", "#!/bin/sh\nexit 0\n");
    ::chmod(dm_testing::HostPath("\\Windows\\ZIZidad.exe").c_str(), 0755);
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Play(host, u"lockdevice 15 minutes\nlockdevice -0"),
              (Lines{"\tDevice locked\r\n", "Usage: lockdevice <minutes>"}));
    EXPECT_NE(ce::JournalRead().find("ZIZidad.exe -l 15"), std::string::npos);
}

TEST_F(ConfigCommands, ReplaceTxtSendsTheFileAsWritten) {
    PutHost("\\Temp\\a.txt", "host=old; port=old\r\n");
    TestHost host(&dm_testing::RunEntryPoints());
    const Lines usage{"Usage: replacetxt <input file> <target string> <replacement string>"};
    PlayEach(
        host,
        {
            {u"replacetxt", usage},
            {u"replacetxt \\Temp\\a.txt old", usage},
            {u"replacetxt \\Temp\\a.txt old new", {"\tText replacement succeeded.\r\n"}},
            // The file goes as written: the device refuses a "1:" name.
            {u"replacetxt 1:\\Temp\\a.txt new x", {"\tText replacement failed with error 7b\r\n"}},
            {u"replacetxt \\Temp\\none.txt a b", {"\tFile \"\\Temp\\none.txt\" not found\r\n"}},
        });
    EXPECT_EQ(GetHost("\\Temp\\a.txt"), "host=new; port=new\r\n");
    // A folder cannot be read as text: the status as the device gives it.
    EXPECT_EQ(Play(host, u"replacetxt \\Temp old new"),
              Lines{"\tText replacement failed with error 5\r\n"});
}

TEST_F(ConfigCommands, WriteProfStringWritesADeviceIniFile) {
    std::filesystem::create_directories(device_.Fs() / "Temp");
    TestHost host(&dm_testing::RunEntryPoints());
    const Lines syntax{"Invalid command syntax.\r\n"};
    PlayEach(host, {
                       {u"writeprofstring", {"Invalid file name!\r\n"}},
                       {u"writeprofstring \\Temp\\a.ini", syntax},
                       {u"writeprofstring \\Temp\\a.ini Sec Key Value extra", syntax},
                       {u"writeprofstring 1:\\Temp\\a.ini Sec Key \"two words\"", {}},
                       {u"writeprofstring \\Temp\\a.ini Sec Quote a\\\"b", {}},
                       {u"writeprofstring \\Temp\\a.ini Other Gone x", {}},
                       {u"writeprofstring \\Temp\\a.ini Other Gone", {}},
                       {u"writeprofstring \\Nowhere\\b.ini Sec Key Value", {"Command failed.\r\n"}},
                   });
    EXPECT_EQ(GetHost("\\Temp\\a.ini"), "[Sec]\r\nKey=two words\r\nQuote=a\"b\r\n[Other]\r\n");
}

TEST_F(ConfigCommands, WritePrivateProfStringChangesTheAgentConfiguration) {
    platform_testing::UseAgentFolder(device_);
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", u"old.example");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr2", u"second.example");
    CBexaConfig::WriteProfileString(u"Old", u"Stale", u"x");
    ASSERT_EQ(CBexaConfig::Export(FALSE), 0);
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Play(host, u"writeprivateprofstring Connection DeploySvr1 new.example\n"
                         u"writeprivateprofstring Connection DeploySvr2\n"
                         u"writeprivateprofstring Old\n"
                         u"writeprivateprofstring\n"
                         u"writeprivateprofstring Connection A B C"),
              (Lines{"Invalid command syntax.\r\n", "Invalid command syntax.\r\n"}));
    EXPECT_EQ(GetHost("\\IPSM\\zda.ini"), "[Connection]\r\nDeploySvr1=new.example\r\n");
}

TEST_F(ConfigCommands, XmlConfigReportsEachStatus) {
    PutHost("\\Temp\\cfg.xml", "\xFF\xFE" + Utf16Le("<wap-provisioningdoc/>"));
    TestHost host(&dm_testing::RunEntryPoints());
    PlayEach(host,
             {
                 {u"xmlconfig", {"Usage: xmlconfig <XML Config File Name> [Output File Name]"}},
                 {u"xmlconfig 1:\\Temp\\none.xml", {"\tFile \"1:\\Temp\\none.xml\" not found\r\n"}},
                 {u"xmlconfig 1:\\Temp\\cfg.xml", {"\tFeature not supported\r\n"}},
             });
    ce::testing::InstallProjectDll(device_, "AygShell.dll");
    ce::ProfileSet("AygShell", "Answer", "<result/>");
    ce::ProfileSet("AygShell", "Result", "0");
    EXPECT_EQ(Play(host, u"xmlconfig 1:\\Temp\\cfg.xml 1:\\Temp\\out.xml"),
              Lines{"\tXML configuration succeeded\r\n"});
    EXPECT_EQ(GetHost("\\Temp\\out.xml"), "\xFF\xFE" + Utf16Le("<result/>"));
    ce::ProfileSet("AygShell", "Result", "0x80042001");
    EXPECT_EQ(Play(host, u"xmlconfig 1:\\Temp\\cfg.xml"),
              Lines{"\tXML configuration failed with error -2147213311\r\n"});
    ce::ProfileSet("AygShell", "Result", "0x80070005");
    EXPECT_EQ(Play(host, u"xmlconfig 1:\\Temp\\cfg.xml"), Lines{"\tAccess denied\r\n"});
}

TEST_F(ConfigCommands, ZeroConfigReportsEachStatus) {
    const std::string profiles = "[General]\r\nCount=1\r\n[WiFiSetting1]\r\nSsid=Office\r\n";
    PutHost("\\Temp\\wifi.ini", profiles);
    TestHost host(&dm_testing::RunEntryPoints());
    PlayEach(host,
             {
                 {u"zeroconfig", {"Usage: zeroconfig <Wifi Settings File Name>"}},
                 {u"zeroconfig \\Temp\\none.ini",
                  {"\tCannot find config file \"\\Temp\\none.ini\"\r\n"}},
                 {u"zeroconfig 1:\\Temp\\wifi.ini",
                  {"\tCannot find config file \"1:\\Temp\\wifi.ini\"\r\n"}},
                 {u"zeroconfig \\Temp\\wifi.ini", {"\tDevice doesn't support this feature\r\n"}},
             });
    wifi_testing::InstallDlls(device_, {"wzcsapi.dll"});
    EXPECT_EQ(Play(host, u"zeroconfig \\Temp\\wifi.ini"), Lines{"\tCannot find wifi card\r\n"});
    wifi_testing::SetUpWifiDevice(device_);
    PutHost("\\Temp\\empty.ini", "[General]\r\nCount=0\r\n");
    PlayEach(host, {
                       {u"zeroconfig \\Temp\\empty.ini",
                        {"\tCannot find config file \"\\Temp\\empty.ini\"\r\n"}},
                       {u"zeroconfig  \\Temp\\wifi.ini ", {"\tZero Config succeeded\r\n"}},
                   });
    EXPECT_EQ(wifi_testing::PreferredSsids(), std::vector<std::string>{"Office"});
    EXPECT_FALSE(dm_testing::Exists("\\Temp\\wifi.ini"));
}

TEST_F(ConfigCommands, ItcssConfigReportsEachStatus) {
    std::filesystem::path dll = device_.Fs() / "Windows" / "ITCSSApi.dll";
    PutHost("\\Temp\\set.xml", "<x/>");
    TestHost host(&dm_testing::RunEntryPoints());
    PlayEach(host,
             {
                 {u"itcssconfig", {"Usage: itcssconfig <Intermec SmartSystems XML File Name>"}},
                 {u"itcssconfig \\Temp\\none.xml", {"\tFile \"\\Temp\\none.xml\" not found\r\n"}},
                 {u"itcssconfig 1:\\Temp\\set.xml",
                  {"\tIntermec SmartSystems configuration failed (0x7b)\r\n"}},
                 // The device names a missing library with 50.
                 {u"itcssconfig \\Temp\\set.xml",
                  {"\tIntermec SmartSystems configuration failed (0x32)\r\n"}},
             });
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, ItcssLibrary("0")));
    EXPECT_EQ(Play(host, u"itcssconfig \\Temp\\set.xml"),
              Lines{"\tIntermec SmartSystems XML configuration succeeded\r\n"});
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, ItcssLibrary("0x80004005")));
    EXPECT_EQ(Play(host, u"itcssconfig \\Temp\\set.xml"),
              Lines{"\tIntermec SmartSystems configuration failed (0x80004005)\r\n"});
}

TEST_F(ConfigCommands, OemSettingsReportsEachStatus) {
    std::filesystem::path dll = device_.Fs() / "Windows" / "Oem.dll";
    TestHost host(&dm_testing::RunEntryPoints());
    const Lines usage{"Usage: oemsettings <Dll Name> <Function Name> <Type> <Setting File Name>"};
    PlayEach(host, {
                       {u"oemsettings", usage},
                       {u"oemsettings Oem.dll Apply 1", usage},
                   });
    EXPECT_EQ(Play(host, u"oemsettings Oem.dll Apply 1 1:\\a.cfg"),
              Lines{"\tOEM configuration failed with error 126\r\n"}); // no library

    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, kSettingsLibrary));
    // The type reaches the library as its low byte, the file without "1:".
    EXPECT_EQ(Play(host, u"oemsettings Oem.dll Apply 300 1:\\a.cfg"),
              Lines{"\tOEM configuration succeeded\r\n"});
    std::ifstream in(device_.Root() / "oem");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "44:\\a.cfg");
    EXPECT_EQ(Play(host, u"oemsettings Oem.dll Nothing 1 \\a.cfg"),
              Lines{"\tOEM configuration failed with error 127\r\n"}); // no function
    const struct {
        const char* result;
        const char* text;
    } statuses[] = {
        {"2", "\tFile \"1:\\a.cfg\" not found\r\n"},
        {"0x80070006", "\tFile \"1:\\a.cfg\" not found\r\n"},
        {"0x80004001", "\tFeature is not supported\r\n"},
        {"50", "\tFeature is not supported\r\n"},
        {"0x80070005", "\tCannot find wifi card\r\n"},
        {"1168", "\tOEM configuration failed with error 1168\r\n"},
    };
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.result);
        std::ofstream(device_.Root() / "oem-result") << s.result;
        EXPECT_EQ(Play(host, u"oemsettings Oem.dll Apply 1 1:\\a.cfg"), Lines{s.text});
    }
}

TEST_F(ConfigCommands, SmsReportPnIsNotSupported) {
    TestHost host(&dm_testing::RunEntryPoints());
    PlayEach(host, {
                       {u"smsreportpn", {"Usage: smsreportpn <recipient>\r\n"}},
                       {u"smsreportpn +5551234", {"Error 00000032 sending request\r\n"}},
                   });
}

} // namespace
