#include "ce/testing/project_dll.h"
#include "platform/platform_tests.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

using namespace ini_testing;

namespace {

class PlatformTestsTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    LogCapture log;

    // The project's library, answering every document with result.
    void InstallAygShell(const char* result) {
        ce::testing::InstallProjectDll(device, "AygShell.dll");
        ce::ProfileSet("AygShell", "Result", result);
    }
};

TEST_F(PlatformTestsTest, WithoutAygShellNothingIsCalled) {
    AygShell shell;
    LPWSTR out = nullptr;
    EXPECT_EQ(static_cast<DWORD>(shell.DMProcessConfigXML(u"<wap-provisioningdoc/>", &out)),
              0x80004001u);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Has("ERROR: AygShell: Error 126 load dll"));
}

TEST_F(PlatformTestsTest, XmlGoesToTheLibraryAndFailuresAreLogged) {
    InstallAygShell("0x80042001");
    AygShell shell;
    LPWSTR out = nullptr;
    EXPECT_EQ(static_cast<DWORD>(shell.DMProcessConfigXML(u"<doc>x</doc>", &out)), 0x80042001u);
    EXPECT_NE(ce::JournalRead().find("aygshell DMProcessConfigXML flags=1\n<doc>x</doc>\n"),
              std::string::npos);
    EXPECT_TRUE(log.Has("ERROR: AygShell::DMProcessConfigXML : Error 80042001"));
    EXPECT_TRUE(log.Has("EVENT: Input XML\n<doc>x</doc>"));
}

TEST_F(PlatformTestsTest, PocketPcTests) {
    ce::ProfileSet("Device", "OSMajor", "4");
    ce::ProfileSet("Device", "PlatformType", "PocketPC");
    EXPECT_FALSE(IsPocketPCWithAygShell()); // no AygShell yet
    InstallAygShell("0");
    EXPECT_TRUE(IsPocketPCWithAygShell());
    // Version 4 is plain Windows CE whatever its platform type says.
    EXPECT_FALSE(IsPocketPC());
    ce::ProfileSet("Device", "PlatformType", "SmartPhone");
    EXPECT_FALSE(IsPocketPCWithAygShell());

    EXPECT_FALSE(FileExists(u"\\none.txt"));
    WriteHostFile(device.Fs() / "there.txt", "x");
    EXPECT_TRUE(FileExists(u"\\there.txt"));
}

TEST(SystemInfo, VersionComesFromTheProfile) {
    ce::testing::FreshDevice device;
    ce::ProfileSet("Device", "OSMajor", "6");
    ce::ProfileSet("Device", "ServicePack", "SP1");
    OSVERSIONINFO version = {};
    EXPECT_FALSE(GetVersionEx(&version));
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionEx(&version));
    EXPECT_EQ(version.dwMajorVersion, 6u);
    EXPECT_EQ(version.dwMinorVersion, 2u);
    EXPECT_EQ(ce::Utf16ToUtf8(version.szCSDVersion), "SP1");
}

} // namespace
