#include "ce/files/internal.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace ini_testing;

namespace {

int g_zdaSaves = 0;

// A save writes "zda.ini~" and puts it in the file's place.
void CountZdaSaves(const ce::MappedPath& path, ce::files::Change change) {
    if (change == ce::files::Change::Open && path.leaf == "zda.ini~") ++g_zdaSaves;
}

void SetBootstrapValues(const std::vector<std::pair<std::u16string, std::u16string>>& values) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                             u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Bootstrap", 0, nullptr,
                             0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    for (const auto& [name, text] : values)
        RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

class BootstrapSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_bootstrapSettings = BootstrapSettings();
        g_szAgentIniPath[0] = 0;
    }
    void TearDown() override {
        g_bootstrapSettings = BootstrapSettings();
        g_szAgentIniPath[0] = 0;
    }
    std::string ZdaIni() { return ReadHostFile(device.Fs() / "Agent" / "zda.ini"); }

    ce::testing::FreshDevice device{"1000"};
    LogCapture log;
};

TEST_F(BootstrapSettingsTest,
       RegistryReadStopsAtTheFirstMissingServerAndKeepsTheDelayInMilliseconds) {
    SetBootstrapValues({{u"ZdaDir", u"\\Agent"},
                        {u"Broadcast", u"1"},
                        {u"DeploySvr1", u"a"},
                        {u"DeploySvr2", u"b:6000"},
                        {u"DeploySvr4", u"d"},
                        {u"DeviceClass", u"Scanner"},
                        {u"SiteName", u"Harbour"},
                        {u"Method", u"87"},
                        {u"AgentID", u"0"},
                        {u"NameType", u"1"},
                        {u"DeviceName", u"Dev %AUTONUM%"},
                        {u"DeviceIDType", u"4"},
                        {u"RetryDelay", u"45999"}});
    BootstrapSettings& s = g_bootstrapSettings;
    ASSERT_TRUE(BootstrapSettings::ReadRegistry(s));
    EXPECT_EQ(Narrow(s.ServerString), "a;b:6000");
    EXPECT_EQ(s.Broadcast, 1);
    EXPECT_EQ(s.NameType, 1);
    EXPECT_EQ(s.DeviceIDType, 4);
    EXPECT_EQ(s.RetryDelay, 45999);
    EXPECT_TRUE(std::filesystem::is_directory(device.Fs() / "Agent"));
    EXPECT_FALSE(log.Has("ERROR"));

    WCHAR folder[MAX_PATH] = {};
    ASSERT_TRUE(GetZdaDir(folder)); // the registry road, then only the record
    EXPECT_EQ(Narrow(CString(folder)), "\\Agent");
    EXPECT_EQ(ZdaIni(),
              "[Comm]\r\nBroadcast=1\r\nRetryDelay=45999\r\n[Connection]\r\nDeploySvr1=a\r\n"
              "DeploySvr2=b:6000\r\n[Device]\r\nDeviceClass=Scanner\r\nNameType=1\r\n"
              "DeviceName=Dev %AUTONUM%\r\nDeviceIDType=4\r\n[Info]\r\nSiteName=Harbour\r\n"
              "Method=87\r\nAgentID=0\r\nPlatform=NET\r\n");
}

TEST_F(BootstrapSettingsTest, MissingRegistryValuesFailWithTheirLines) {
    BootstrapSettings& s = g_bootstrapSettings;
    EXPECT_FALSE(BootstrapSettings::ReadRegistry(s));
    EXPECT_TRUE(
        log.Has("EVENT: Could not open bootstrap registry keys. Will use FWBootStrap.ini file"));
    SetBootstrapValues({{u"SiteName", u"Harbour"}});
    EXPECT_FALSE(BootstrapSettings::ReadRegistry(s));
    EXPECT_TRUE(log.Has("EVENT: Could not find ZdaDir in registry. Will use FWBootStrap.ini file"));
    SetBootstrapValues({{u"ZdaDir", u"\\Agent"}});
    log.Clear();
    EXPECT_FALSE(BootstrapSettings::ReadRegistry(s));
    for (const char* line : {"ERROR: No server address was found",
                             "WARNING: No device class was found, using Open Add Device Rule",
                             "ERROR: No Method was found", "ERROR: No AgentID was found"})
        EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_FALSE(log.Has("No site name was found"));
    WCHAR folder[MAX_PATH] = {};
    EXPECT_FALSE(GetZdaDir(folder));
}

TEST_F(BootstrapSettingsTest, ExportRefusalsAndWhatTheyLeaveBehind) {
    struct Case {
        const char* name;
        int broadcast;
        const char16_t* servers;
        const char16_t* site;
        int nameType;
        const char16_t* deviceName;
        bool loaded;
        std::string logged;
        std::string file; // empty: not checked
    } cases[] = {
        {"broadcast without servers", 1, u"", u"S", 2, u"D", true, "",
         "[Comm]\r\nBroadcast=1\r\nRetryDelay=30000\r\n[Connection]\r\nDeploySvr1=\r\n[Info]\r\n"
         "SiteName=S\r\nMethod=0\r\nAgentID=0\r\nPlatform=NET\r\n[Device]\r\nNameType=2\r\n"
         "DeviceName=D\r\nDeviceIDType=3\r\n"},
        {"no server", 0, u"", u"S", 2, u"D", false,
         "ERROR: Failed to export settings : Empty server name or IP address.",
         "[Comm]\r\nBroadcast=0\r\n"},
        {"no site", 0, u"a", u"", 2, u"D", false,
         "ERROR: Failed to export settings : Empty site name.", ""},
        {"no device name", 0, u"a", u"S", 2, u"", false,
         "ERROR: Failed to export settings : Empty device name.", ""},
        {"no device name needed", 0, u"a", u"S", 0, u"", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(device.Fs() / "Agent");
        log.Clear();
        BootstrapSettings s;
        s.ZdaDir = u"\\Agent";
        s.Broadcast = c.broadcast;
        s.ServerString = c.servers;
        s.SiteName = c.site;
        s.NameType = c.nameType;
        s.DeviceName = c.deviceName;
        EXPECT_EQ(BootstrapSettings::ExportToAgentIni(s) != FALSE, c.loaded);
        EXPECT_EQ(s.Loaded != 0, c.loaded);
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Has(c.logged)) << c.logged;
        }
        if (!c.file.empty()) {
            EXPECT_EQ(ZdaIni(), c.file);
        }
        if (c.nameType == 0) {
            EXPECT_NE(ZdaIni().find("DeviceName=\r\n"), std::string::npos);
        }
    }
}

TEST_F(BootstrapSettingsTest, TheFileRoadCompletesTheCopyInOneSaveWithALineForEachDefault) {
    WriteHostFile(device.Fs() / "IPSM" / "FWBootstrap.ini",
                  "[Connection]\r\nDeploySvr1=a\r\n[Info]\r\nSiteName=S\r\nMethod=87\r\n"
                  "[Device]\r\n[Comm]\r\nBroadcast=0\r\n");
    LocateBootstrapIni();
    ASSERT_EQ(Narrow(g_bootstrapSettings.ZdaDir), "\\IPSM");
    log.Clear();
    g_zdaSaves = 0;
    ce::files::SetChangeHook(CountZdaSaves);
    WCHAR folder[MAX_PATH] = {};
    BOOL read = ReadBootstrapIni(folder, MAX_PATH);
    ce::files::SetChangeHook(nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(g_zdaSaves, 1);
    EXPECT_EQ(ReadHostFile(device.Fs() / "IPSM" / "zda.ini"),
              "[Connection]\r\nDeploySvr1=a\r\n[Info]\r\nSiteName=S\r\nMethod=87\r\n"
              "AgentID=-1\r\nPlatform=NET\r\n[Device]\r\nNameType=2\r\n"
              "DeviceName=Device %AUTONUM%\r\nDeviceIDType=3\r\n[Comm]\r\nBroadcast=0\r\n"
              "RetryDelay=30000\r\n");
    // Each default is told of, and each change then as a reload, as when
    // every one was saved on its own.
    const std::string reload = "EVENT: Ini: Reload profile \"\\IPSM\\zda.ini\"";
    std::vector<std::string> expected = {
        "ERROR: Warning: No device class in the ini file, using Open Add Device Rule",
        "ERROR: Warning: No AgentID in the ini file, set to -1.",
        reload,
        "ERROR: Warning: No NameType in the ini file, set to 2",
        reload,
        "ERROR: Warning: No DeviceName in the ini file, set to Device %AUTONUM%",
        reload,
        "ERROR: Warning: No DeviceIDType in the ini file, set to 3",
        reload,
        "ERROR: Warning: No RetryDelay in the ini file, set to 30000",
        reload};
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(BootstrapSettingsTest, ServerEntriesPastTheSlotsAreDropped) {
    BootstrapSettings s;
    s.ZdaDir = u"\\Agent";
    s.SiteName = u"S";
    for (int n = 1; n <= kBootstrapServerSlots + 2; ++n) {
        CString entry;
        entry.Format(n == 1 ? u"h%d" : u";h%d", n);
        s.ServerString += entry;
    }
    ASSERT_TRUE(BootstrapSettings::ExportToAgentIni(s));
    std::string text = ZdaIni();
    EXPECT_NE(text.find("DeploySvr20=h20\r\n"), std::string::npos);
    EXPECT_EQ(text.find("DeploySvr21"), std::string::npos);
    EXPECT_TRUE(log.Has("WARNING: Only the first 20 server entries are kept"));
}

} // namespace
