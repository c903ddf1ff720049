// The bootstrap step of the real program: "FWBootstrap.ini" or the Bootstrap
// key turned into "zda.ini" and its registry mirror, the refusals the user
// sees, and the safe-mode copies of a "zda.ini" on a mounted volume.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/host_file.h"

#include <gtest/gtest.h>

#include <cstring>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

const WCHAR kAppKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden";
const WCHAR kZdaKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden\\ZDA";
const char kBeginGuard[] = "[BEGIN-DO NOT CHANGE/MOVE THIS LINE]\r\n";
const char kEndGuard[] = "[END-DO NOT CHANGE/MOVE THIS LINE]";

std::string Utf8(const WCHAR* text) {
    return ce::Utf16ToUtf8(ce::View(text));
}

// Every section of the ZDA mirror, one "Section/Name=TYPE:value" line per
// value, in registry order.
std::string Mirror() {
    std::string out;
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kZdaKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
    for (DWORD s = 0;; ++s) {
        WCHAR section[300];
        DWORD sectionChars = 300;
        if (RegEnumKeyEx(root, s, section, &sectionChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, section, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        for (DWORD v = 0;; ++v) {
            WCHAR name[300];
            DWORD nameChars = 300;
            BYTE data[1024] = {};
            DWORD bytes = sizeof data - 2;
            DWORD type = 0;
            if (RegEnumValue(key, v, name, &nameChars, nullptr, &type, data, &bytes) !=
                ERROR_SUCCESS)
                break;
            out += Utf8(section) + "/" + Utf8(name) + "=";
            if (type == REG_DWORD) {
                DWORD number = 0;
                std::memcpy(&number, data, sizeof number);
                out += "DWORD:" + std::to_string(number);
            } else if (type == REG_SZ) {
                out += "SZ:" + Utf8(reinterpret_cast<const WCHAR*>(data));
            } else {
                out += "TYPE" + std::to_string(type);
            }
            out += "\n";
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return out;
}

// "ZdaTime" holds the file's last-write time as it was after the import.
bool ZdaTimeIsFileTime(LPCWSTR path) {
    WIN32_FIND_DATA found = {};
    HANDLE find = FindFirstFile(path, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kZdaKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    BYTE stored[16] = {};
    DWORD bytes = sizeof stored;
    DWORD type = 0;
    LONG err = RegQueryValueEx(root, u"ZdaTime", nullptr, &type, stored, &bytes);
    RegCloseKey(root);
    return err == ERROR_SUCCESS && type == REG_BINARY && bytes == 8 &&
           std::memcmp(stored, &found.ftLastWriteTime, 8) == 0;
}

std::string AppValue(LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "-";
    WCHAR text[300] = {};
    DWORD bytes = sizeof text - 2;
    DWORD type = 0;
    LONG err = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? Utf8(text) : "-";
}

TEST(BootstrapTest, BootstrapFileBecomesZdaIniAndItsMirror) {
    FreshDevice device("100");
    PlaceBootstrapFile("[Connection]\r\nDeploySvr1=127.0.0.1:9\r\n[Comm]\r\nBroadcast=0\r\n"
                       "[Device]\r\nDeviceClass=Scanner\r\n[Info]\r\nSiteName=Harbour\r\n"
                       "Method=87\r\n");
    Program run({"-m", "x"});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadHostFile(device.Fs() / "IPSM" / "zda.ini"), "[Connection]\r\n"
                                                              "DeploySvr1=127.0.0.1:9\r\n"
                                                              "[Comm]\r\n"
                                                              "Broadcast=0\r\n"
                                                              "RetryDelay=30000\r\n"
                                                              "[Device]\r\n"
                                                              "DeviceClass=Scanner\r\n"
                                                              "NameType=2\r\n"
                                                              "DeviceName=Device %AUTONUM%\r\n"
                                                              "DeviceIDType=3\r\n"
                                                              "[Info]\r\n"
                                                              "SiteName=Harbour\r\n"
                                                              "Method=87\r\n"
                                                              "AgentID=-1\r\n"
                                                              "Platform=NET\r\n");
    EXPECT_EQ(Mirror(), "Connection/DeploySvr1=SZ:127.0.0.1:9\n"
                        "Comm/Broadcast=DWORD:0\n"
                        "Comm/RetryDelay=DWORD:30000\n"
                        "Device/DeviceClass=SZ:Scanner\n"
                        "Device/NameType=DWORD:2\n"
                        "Device/DeviceName=SZ:Device %AUTONUM%\n"
                        "Device/DeviceIDType=DWORD:3\n"
                        "Info/SiteName=SZ:Harbour\n"
                        "Info/Method=DWORD:87\n"
                        "Info/AgentID=SZ:-1\n"
                        "Info/Platform=SZ:NET\n");
    EXPECT_TRUE(ZdaTimeIsFileTime(u"\\IPSM\\zda.ini"));
    EXPECT_TRUE(LogFileHas(device, "ERROR", "Warning: No AgentID in the ini file, set to -1."));
    EXPECT_TRUE(LogFileHas(device, "ERROR",
                           "Warning: No DeviceName in the ini file, set to Device "
                           "%AUTONUM%"));
    EXPECT_TRUE(LinesWith(ReadLog(device), kAttempt).empty());
    EXPECT_EQ(ce::JournalRead().find("MessageBox"), std::string::npos);
}

TEST(BootstrapTest, BootstrapKeyBecomesZdaIniAndItsMirror) {
    FreshDevice device("100");
    SetBootstrapKey({{u"ZdaDir", u"\\IPSM"},
                     {u"Broadcast", u"1"},
                     {u"DeploySvr1", u"10.0.0.1"},
                     {u"DeploySvr2", u"10.0.0.2:6000"},
                     {u"DeploySvr4", u"not read: DeploySvr3 is missing"},
                     {u"SiteName", u"Harbour"},
                     {u"Method", u"87"},
                     {u"AgentID", u"5"},
                     {u"RetryDelay", u"999"}});
    Program run({"-m", "x"});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadHostFile(device.Fs() / "IPSM" / "zda.ini"), "[Comm]\r\n"
                                                              "Broadcast=1\r\n"
                                                              "RetryDelay=999\r\n"
                                                              "[Connection]\r\n"
                                                              "DeploySvr1=10.0.0.1\r\n"
                                                              "DeploySvr2=10.0.0.2:6000\r\n"
                                                              "[Info]\r\n"
                                                              "SiteName=Harbour\r\n"
                                                              "Method=87\r\n"
                                                              "AgentID=5\r\n"
                                                              "Platform=NET\r\n"
                                                              "[Device]\r\n"
                                                              "NameType=2\r\n"
                                                              "DeviceName=Device %AUTONUM%\r\n"
                                                              "DeviceIDType=3\r\n");
    EXPECT_EQ(Mirror(), "Comm/Broadcast=DWORD:1\n"
                        "Comm/RetryDelay=DWORD:999\n"
                        "Connection/DeploySvr1=SZ:10.0.0.1\n"
                        "Connection/DeploySvr2=SZ:10.0.0.2:6000\n"
                        "Info/SiteName=SZ:Harbour\n"
                        "Info/Method=DWORD:87\n"
                        "Info/AgentID=DWORD:5\n"
                        "Info/Platform=SZ:NET\n"
                        "Device/NameType=DWORD:2\n"
                        "Device/DeviceName=SZ:Device %AUTONUM%\n"
                        "Device/DeviceIDType=DWORD:3\n");
    EXPECT_TRUE(ZdaTimeIsFileTime(u"\\IPSM\\zda.ini"));
    EXPECT_TRUE(
        LogFileHas(device, "WARNING", "No device class was found, using Open Add Device Rule"));
    EXPECT_EQ(ce::JournalRead().find("MessageBox"), std::string::npos);
}

// RetryDelay is milliseconds on both roads: what the server selection waits.
TEST(BootstrapTest, RetryDelayKeepsItsMillisecondsOnBothRoads) {
    for (bool registryRoad : {false, true}) {
        SCOPED_TRACE(registryRoad ? "registry" : "file");
        FreshDevice device("100");
        if (registryRoad)
            SetBootstrapKey({{u"ZdaDir", u"\\IPSM"},
                             {u"DeploySvr1", u"127.0.0.1:9"},
                             {u"SiteName", u"Harbour"},
                             {u"Method", u"87"},
                             {u"AgentID", u"0"},
                             {u"RetryDelay", u"120000"}});
        else
            PlaceBootstrapFile(kPlainBootstrapIni + "[Comm]\r\nRetryDelay=120000\r\n");
        Program run({"-m", "x"});
        EXPECT_EQ(run.Wait(), 0);
        std::string zda = ReadHostFile(device.Fs() / "IPSM" / "zda.ini");
        EXPECT_NE(zda.find("RetryDelay=120000\r\n"), std::string::npos) << zda;
        EXPECT_NE(Mirror().find("Comm/RetryDelay=DWORD:120000\n"), std::string::npos) << Mirror();
    }
}

// The start-up over a zda.ini whose text a NUL cuts short: the file stays as
// it is, and the run ends as for a file it cannot write.
TEST(BootstrapTest, AZdaIniCutByANulIsKeptByTheStartUp) {
    FreshDevice device("100");
    SetBootstrapKey({{u"ZdaDir", u"\\IPSM"},
                     {u"DeploySvr1", u"127.0.0.1:9"},
                     {u"SiteName", u"Harbour"},
                     {u"Method", u"87"},
                     {u"AgentID", u"0"}});
    const std::string zda("[Comm]\r\nTLS=1\r\n[Info]\r\nB=x\0y\r\n[Extra]\r\nK=1\r\n", 44);
    std::filesystem::create_directories(device.Fs() / "IPSM");
    ce::testing::WriteHostFile(device.Fs() / "IPSM" / "zda.ini", zda);
    Program run({"-m", "x"});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadHostFile(device.Fs() / "IPSM" / "zda.ini"), zda);
    EXPECT_TRUE(LogFileHas(device, "ERROR",
                           "FP::LoadFile: \"\\IPSM\\zda.ini\" holds a NUL character and is read "
                           "only up to it; the file is kept as it is"));
    EXPECT_TRUE(LogFileHas(device, "ERROR", "Failed to export settings : Error 30 writing"));
}

TEST(BootstrapTest, RefusalsEndTheRunAsTheUserIsTold) {
    const std::string server = "[Connection]\r\nDeploySvr1=127.0.0.1:9\r\n";
    struct Case {
        const char* name;
        std::string ini; // empty: no bootstrap file at all
        std::vector<std::string> args;
        int exitCode;
        std::string box; // text of the "Error" box; empty: none
        std::vector<std::string> logged;
        bool zdaIniStays;
    } cases[] = {
        {"both method and agent",
         server + "[Info]\r\nSiteName=H\r\nMethod=87\r\nAgentID=5\r\n",
         {},
         -1,
         "Please specificy only MethodId or AgentID. Both values cannot be set",
         {},
         false},
        {"no server, no broadcast",
         "[Comm]\r\nBroadcast=0\r\n[Info]\r\nSiteName=H\r\nMethod=87\r\n",
         {"-m", "x"},
         -1,
         "Empty server name or IP address.",
         {},
         true},
        {"no site name",
         server + "[Info]\r\nMethod=87\r\n",
         {"-m", "x"},
         0,
         "",
         {"No site name in the ini file", "Missing critical information in file "
                                          "\\IPSM\\FWBootstrap.ini"},
         false},
        {"no method",
         server + "[Info]\r\nSiteName=H\r\n",
         {"-m", "x"},
         0,
         "",
         {"No Method in the ini file", "Missing critical information in file "
                                       "\\IPSM\\FWBootstrap.ini"},
         false},
        {"no bootstrap file",
         "",
         {"-m", "x"},
         0,
         "\\Quillfern\\FWBootstrap.ini does not exist",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDevice device("100");
        std::filesystem::create_directories(device.Fs() / "IPSM");
        if (!c.ini.empty()) PlaceBootstrapFile(c.ini);
        Program run(c.args);
        EXPECT_EQ(run.Wait(), c.exitCode);
        std::string journal = ce::JournalRead();
        if (c.box.empty()) {
            EXPECT_EQ(journal.find("MessageBox"), std::string::npos) << journal;
        } else {
            // The journal quotes its texts with backslashes doubled.
            std::string quoted;
            for (char ch : c.box)
                quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            EXPECT_NE(journal.find("MessageBox \"Error\" \"" + quoted + "\""), std::string::npos)
                << journal;
        }
        for (const std::string& text : c.logged)
            EXPECT_TRUE(LogFileHas(device, "ERROR", text)) << text;
        EXPECT_EQ(std::filesystem::exists(device.Fs() / "IPSM" / "zda.ini"), c.zdaIniStays);
        EXPECT_TRUE(LinesWith(ReadLog(device), kAttempt).empty());
    }
}

TEST(BootstrapTest, EmptyCommandLineTakesTheFoldersMethodAndRuns) {
    FreshDevice device("100");
    std::filesystem::create_directories(device.Fs() / "Quillfern");
    PlaceBootstrapFile("[Connection]\r\nDeploySvr1=127.0.0.1:9\r\n[Info]\r\nSiteName=H\r\n"
                       "Method=70\r\n",
                       "Quillfern");
    Program run({});
    ASSERT_TRUE(run.WaitFor([&] { return !LinesWith(ReadLog(device), kAttempt).empty(); }));
    run.Stop();
    EXPECT_NE(ReadHostFile(device.Fs() / "Quillfern" / "zda.ini").find("Method=70\r\n"),
              std::string::npos);
    EXPECT_EQ(AppValue(u"ZdaDir"), "\\Quillfern");
    EXPECT_FALSE(std::filesystem::exists(device.Fs() / "IPSM" / "zda.ini"));
}

// A new bootstrap file copied over a safe-mode "zda.ini" must not be undone
// by the old file's registry copy or backup file.
TEST(BootstrapTest, NewBootstrapFileOverASafeModeZdaIniStands) {
    for (bool backupFile : {false, true}) {
        SCOPED_TRACE(backupFile ? "backup file" : "registry copy");
        FreshDevice device("100");
        ce::ProfileSet("Volumes", "List", "\\Storage Card");
        const std::string head =
            "[Connection]\r\nDeploySvr1=127.0.0.1:9\r\n[Info]\r\nMethod=71\r\n";
        PlaceBootstrapFile(head + "SiteName=Old site\r\n");
        Program first({"-m", "x"});
        ASSERT_EQ(first.Wait(), 0);
        std::filesystem::path file = device.Fs() / "Storage Card" / "zda.ini";
        ASSERT_NE(ReadHostFile(file).find("SiteName=Old site"), std::string::npos);
        if (backupFile) {
            HKEY key = nullptr;
            RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_ALL_ACCESS, &key);
            ASSERT_EQ(RegDeleteValue(key, u"\\Storage Card\\zda.ini"), ERROR_SUCCESS);
            RegCloseKey(key);
            std::filesystem::create_directories(device.Fs() / "ZdaInfo");
            std::ofstream(device.Fs() / "ZdaInfo" / "BAK_Storage Card_zda.ini", std::ios::binary)
                << "[Info]\nSiteName=Old site\nMethod=71\n";
        }

        PlaceBootstrapFile(head + "SiteName=New site\r\n");
        Program second({"-m", "x"});
        ASSERT_EQ(second.Wait(), 0);
        std::string text = ReadHostFile(file);
        EXPECT_NE(text.find("SiteName=New site"), std::string::npos) << text;
        EXPECT_EQ(text.find("Old site"), std::string::npos) << text;
        EXPECT_EQ(text.rfind(kBeginGuard, 0), 0u) << text;
        EXPECT_NE(Mirror().find("Info/SiteName=SZ:New site\n"), std::string::npos);
        EXPECT_TRUE(LinesWith(ReadLog(device), "Backup for corrupted file").empty());
    }
}

// A "zda.ini" on a mounted volume keeps guard lines and a registry copy or a
// backup file; a cut or damaged file comes back from them at the next run.
class BootstrapSafeModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ce::ProfileSet("Volumes", "List", "\\Storage Card");
        SetBootstrapKey({{u"ZdaDir", u"\\Storage Card\\Agent"},
                         {u"DeploySvr1", u"127.0.0.1:9"},
                         {u"SiteName", u"Harbour"},
                         {u"Method", u"87"},
                         {u"AgentID", u"0"}});
        Program first({"-m", "x"});
        ASSERT_EQ(first.Wait(), 0);
        std::string text = ReadHostFile(File());
        ASSERT_EQ(text.rfind(kBeginGuard, 0), 0u) << text;
        ASSERT_EQ(text.substr(text.size() - std::strlen(kEndGuard)), kEndGuard);
        ASSERT_NE(ReadCopy().find("[Info]\nSiteName=Harbour\n"), std::string::npos);
    }

    std::filesystem::path File() const {
        return device.Fs() / "Storage Card" / "Agent" / "zda.ini";
    }

    // The registry copy: the file's lines in UTF-16 under the application
    // key, named by the file's path.
    std::string ReadCopy() {
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_READ, &key);
        std::vector<BYTE> data(8192, 0);
        DWORD bytes = static_cast<DWORD>(data.size() - 2);
        DWORD type = 0;
        LONG err = RegQueryValueEx(key, kPath, nullptr, &type, data.data(), &bytes);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS || type != REG_BINARY) return "";
        return Utf8(reinterpret_cast<const WCHAR*>(data.data()));
    }
    void WriteCopy(const std::string& text) {
        std::u16string wide = ce::Utf8ToUtf16(text);
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_ALL_ACCESS, &key);
        RegSetValueEx(key, kPath, 0, REG_BINARY, reinterpret_cast<const BYTE*>(wide.c_str()),
                      static_cast<DWORD>((wide.size() + 1) * 2));
        RegCloseKey(key);
    }
    void DeleteCopy() {
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_ALL_ACCESS, &key);
        RegDeleteValue(key, kPath);
        RegCloseKey(key);
    }

    // Runs again and checks that the file came back whole, with the line
    // that only the copy had, and that the mirror took it in.
    void ExpectRestored() {
        Program again({"-m", "x"});
        ASSERT_EQ(again.Wait(), 0);
        EXPECT_TRUE(
            LogFileHas(device, "ERROR",
                       "Ini: Backup for corrupted file '\\Storage Card\\Agent\\zda.ini' found"));
        std::string text = ReadHostFile(File());
        EXPECT_EQ(text.rfind(kBeginGuard, 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - std::strlen(kEndGuard)), kEndGuard);
        EXPECT_NE(text.find("\r\nSiteName=Harbour\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n[Locations]\r\nDevice=Dock 4\r\n"), std::string::npos) << text;
        EXPECT_NE(Mirror().find("Locations/Device=SZ:Dock 4\n"), std::string::npos);
        EXPECT_TRUE(ZdaTimeIsFileTime(u"\\Storage Card\\Agent\\zda.ini"));
    }

    static constexpr const WCHAR* kPath = u"\\Storage Card\\Agent\\zda.ini";
    FreshDevice device{"100"};
};

TEST_F(BootstrapSafeModeTest, CutFileComesBackFromTheRegistryCopy) {
    WriteCopy(ReadCopy() + "[Locations]\nDevice=Dock 4\n");
    std::string text = ReadHostFile(File());
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
    ExpectRestored();
}

TEST_F(BootstrapSafeModeTest, DamagedFileComesBackFromTheBackupFile) {
    std::string body = ReadCopy() + "[Locations]\nDevice=Dock 4\n";
    DeleteCopy();
    std::filesystem::create_directories(device.Fs() / "ZdaInfo");
    std::ofstream(device.Fs() / "ZdaInfo" / "BAK_Storage Card_Agent_zda.ini", std::ios::binary)
        << body;
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << "\x01\x02[Info\nSite";
    ExpectRestored();
}

} // namespace
