// The device lock and the makers' settings libraries through DM 181 to 183,
// each with its program or library present, failing and missing.
#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"
#include "platform/net/tests/wifi_device.h"
#include "platform/net/wifi_setting.h"
#include "platform/testing/log_capture.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using ce::testing::FreshDevice;
using dm_testing::Answer;
using dm_testing::Ask;
using dm_testing::Request;
using dm_testing::TestHost;

namespace {

std::string HostText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings function answering with result, recording its arguments.
std::string SettingsLibrary(const char* result) {
    return std::string("#include <stdio.h>\n#include <stdlib.h>\n"
                       "unsigned int Apply(unsigned int type, const unsigned short* file) {\n"
                       "    char p[4096]; snprintf(p, sizeof p, \"%s/oem\", "
                       "getenv(\"TAGSTAGE_DEVICE_ROOT\"));\n"
                       "    FILE* f = fopen(p, \"w\"); fprintf(f, \"%u:\", type);\n"
                       "    for (; *file; file++) fputc(*file, f);\n"
                       "    fclose(f); return ") +
           result + ";\n}\n";
}

// ITCSSConfigFromFileW recording its arguments and writing the result file
// through the device's name of it (the host path below the device root).
std::string ItcssLibrary(const char* result) {
    return std::string(
               "#include <stdio.h>\n#include <stdlib.h>\n"
               "static void Put(FILE* f, const unsigned short* s) { for (; *s; s++) "
               "fputc(*s == '\\\\' ? '/' : *s, f); }\n"
               "unsigned int ITCSSConfigFromFileW(const unsigned short* in, const unsigned "
               "short* out, unsigned short* buffer, unsigned int* size, unsigned int a, "
               "unsigned int b, unsigned int c) {\n"
               "    char p[4096]; snprintf(p, sizeof p, \"%s/itcss\", "
               "getenv(\"TAGSTAGE_DEVICE_ROOT\"));\n"
               "    FILE* f = fopen(p, \"w\"); Put(f, in); fputc('|', f); Put(f, out);\n"
               "    fprintf(f, \"|%u|%u|%u|%u|%d\", *size, a, b, c, buffer != 0); fclose(f);\n"
               "    return ") +
           result + ";\n}\n";
}

class Settings : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    platform_testing::LogCapture log_;
};

TEST_F(Settings, LockDeviceStartsTheKioskProgram) {
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Ask(host.Session(), 181, Request().U(0)).status, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask(host.Session(), 181, Request().U(5)).status, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log_.Has("ERROR: CDOSMgr::LockDevice Create process (\\windows\\ZIZidad.exe--l 5) "
                         "fail(2)") ||
                log_.Has("ERROR: CDOSMgr::LockDevice Create process (\\Windows\\ZIZidad.exe--l "
                         "5) fail(2)"));
    dm_testing::PutHost("\\Windows\\ZIZidad.exe", "#!/bin/sh\nexit 0\n");
    ::chmod(dm_testing::HostPath("\\Windows\\ZIZidad.exe").c_str(), 0755);
    EXPECT_EQ(Ask(host.Session(), 181, Request().U(15)).status, 0u);
    EXPECT_NE(ce::JournalRead().find("ZIZidad.exe -l 15"), std::string::npos);
}

TEST_F(Settings, OemSettingsCallsTheNamedFunction) {
    std::filesystem::path dll = device_.Fs() / "Windows" / "Oem.dll";
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, SettingsLibrary("0")));
    TestHost host(&dm_testing::RunEntryPoints());
    auto ask = [&](const char16_t* library, const char16_t* function, DWORD type,
                   const char16_t* file) {
        return Ask(host.Session(), 182, Request().S(library).S(function).U(type).S(file)).status;
    };
    EXPECT_EQ(ask(u"", u"Apply", 1, u"\\a.cfg"), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ask(u"Oem.dll", u"", 1, u"\\a.cfg"), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ask(u"Oem.dll", u"Apply", 1, u""), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ask(u"Oem.dll", u"Apply", 0x1234, u"\\a.cfg"), 0u);
    EXPECT_EQ(HostText(device_.Root() / "oem"), "52:\\a.cfg"); // the type's low byte
    EXPECT_NE(ask(u"Oem.dll", u"Nothing", 1, u"\\a.cfg"), 0u);
    EXPECT_TRUE(log_.Has("ERROR: OEMSettings: Error "));
    EXPECT_TRUE(log_.Has(" finding proc Nothing in Oem.dll"));
    EXPECT_NE(ask(u"None.dll", u"Apply", 1, u"\\a.cfg"), 0u);
    EXPECT_TRUE(log_.Has(" loading None.dll"));
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, SettingsLibrary("1168")));
    EXPECT_EQ(ask(u"Oem.dll", u"Apply", 1, u"\\a.cfg"), 1168u);
}

TEST_F(Settings, ItcssConfigNamesTheResultFile) {
    std::filesystem::path dll = device_.Fs() / "Windows" / "ITCSSApi.dll";
    dm_testing::PutHost("\\Temp\\Set.XML", "<x/>");
    dm_testing::PutHost("\\Temp\\set.cfg", "x");
    dm_testing::PutHost("\\.xml", "x");
    TestHost host(&dm_testing::RunEntryPoints());
    auto ask = [&](const char16_t* file) { return Ask(host.Session(), 183, Request().S(file)); };
    EXPECT_EQ(ask(u"\\Temp\\none.xml").status, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ask(u"\\Temp\\Set.XML").status, DWORD(ERROR_NOT_SUPPORTED)); // no library
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, "int Other(void) { return 0; }\n"));
    EXPECT_EQ(ask(u"\\Temp\\Set.XML").status, DWORD(ERROR_NOT_SUPPORTED)); // no function
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, ItcssLibrary("0")));
    struct Case {
        const char16_t* file;
        const char* seen;
    } cases[] = {
        {u"\\Temp\\Set.XML", "/Temp/Set.XML|/Temp/Set.out.xml|262144|2000|0|0|1"},
        {u"\\Temp\\set.cfg", "/Temp/set.cfg|/Temp/set.cfg.out.xml|262144|2000|0|0|1"},
        {u"\\.xml", "/.xml|/.out.xml|262144|2000|0|0|1"}, // five characters
    };
    for (const Case& c : cases) {
        Answer a = ask(c.file);
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(HostText(device_.Root() / "itcss"), c.seen);
    }
    ASSERT_TRUE(ce::testing::BuildSharedObject(dll, ItcssLibrary("0x80004005")));
    EXPECT_EQ(ask(u"\\Temp\\Set.XML").status, 0x80004005u);
    EXPECT_TRUE(log_.Has("ERROR: ITCSSConfigFromFileW Returned 0x80004005"));
}

TEST_F(Settings, ZeroConfigAddsTheFilesProfilesAndDeletesIt) {
    TestHost host(&dm_testing::RunEntryPoints());
    auto ask = [&](const char16_t* file) {
        return Ask(host.Session(), 146, Request().S(file)).status;
    };
    EXPECT_EQ(ask(u""), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ask(u"\\Temp\\none.ini"), DWORD(ERROR_FILE_NOT_FOUND));
    const std::string profiles = "[General]\r\nCount=1\r\n[WiFiSetting1]\r\nSsid=Office\r\n";
    dm_testing::PutHost("\\Temp\\wifi.ini", profiles);
    EXPECT_EQ(ask(u"\\Temp\\wifi.ini"), DWORD(E_NOTIMPL)); // no Zero Config library
    wifi_testing::SetUpWifiDevice(device_);
    dm_testing::PutHost("\\Temp\\wifi.ini", profiles);
    EXPECT_EQ(ask(u"\\Temp\\wifi.ini"), 0u);
    EXPECT_EQ(wifi_testing::PreferredSsids(), std::vector<std::string>{"Office"});
    EXPECT_FALSE(dm_testing::Exists("\\Temp\\wifi.ini"));
}

} // namespace
