// The install-status log's entries: each one is a line and the new count in
// one write of the file, in a plain folder and on a volume (a safe-mode file
// with its registry copy), read back whole.
#include "enrol/install/install_log.h"

#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"
#include "platform/testing/ini_save_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ini_testing;

namespace {

std::string Line(LPCWSTR path, LPCWSTR key) {
    WCHAR buffer[600] = {};
    Ini::Get(u"Log", key, u"-", buffer, 600, path);
    return ce::Utf16ToUtf8(buffer);
}

TEST(InstallLogTest, EachEntryIsOneWriteOfItsLineAndTheCount) {
    struct Case {
        const char* what;
        const char16_t* folder;
        const char16_t* path;
        bool safeMode;
    } cases[] = {
        {"plain folder", u"\\IPSM", u"\\IPSM\\Remote Tidewarden.log", false},
        {"volume", u"\\Storage Card", u"\\Storage Card\\Remote Tidewarden.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ce::testing::FreshDevice device;
        ce::ProfileSet("Volumes", "List", "\\Storage Card");
        ASSERT_TRUE(CreateDirectory(c.folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_EQ(FP::IsSafeModeFile(c.path), c.safeMode);
        LogCapture log;
        CLogMgrDevice installLog(c.path);
        SaveCounter counter;
        installLog.AddEntry(u"A", u"4", u"", 0, nullptr);
        installLog.AddEntry(u"B", u"5", u"I", 3, u"The package file not found");
        installLog.AddEntry(u"C", u"6", u"", 0, nullptr);
        // The first entry makes the file: its line, to a file not read, is
        // saved at once. Each later entry is one save.
        EXPECT_EQ(counter.Saves(), 4);
        // The log reads as when every change was saved on its own.
        const std::string name = ce::Utf16ToUtf8(c.path);
        const std::string reload = "EVENT: Ini: Reload profile \"" + name + "\"";
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{"EVENT: Ini: Remove profile 1 \"" + name + "\"", reload,
                                            reload, reload, reload}));
        EXPECT_EQ(log.Count("Error"), 0);
        // A fresh read of the file gives the three lines and their count.
        Ini::RemoveProfile(c.path, FALSE);
        EXPECT_EQ(Ini::GetInt(u"General", u"Items", c.path), 3);
        std::string second = Line(c.path, u"Line2");
        EXPECT_NE(second.find("Cmd=I;PkgId=5;Status=3;Msg=The package file not found;Pck=B"),
                  std::string::npos)
            << second;
        EXPECT_NE(Line(c.path, u"Line3").find("Pck=C"), std::string::npos);
        EXPECT_EQ(Line(c.path, u"Line4"), "-");
        Ini::RemoveProfile(c.path, TRUE);
    }
}

} // namespace
