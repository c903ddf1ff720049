// One package's install and uninstall through its scripts, with packages of
// the builder in tools/ on a fresh device.
#include "enrol/install/install_controller.h"

#include "platform/app_key.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/reg.h"
#include "platform/shell/shared_msg_list.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/clock_scale.h"
#include "ce/testing/fresh_device.h"
#include "enrol/testing/config_testing.h"
#include "enrol/testing/package_testing.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using enrol_testing::BuildPackage;
using enrol_testing::Contents;

namespace {

namespace fs = std::filesystem;

class TestController : public CInstallController {
  public:
    explicit TestController(SessionContext* context) : CInstallController(context) {}
    void OnReset(DWORD, BOOL) override {}
};

class PackageInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\IPSM\\"));
        dm_testing::PlaceResourceLibraries();
        InitEntryPoints(context_.entryPoints);
        controller_ = std::make_unique<TestController>(&context_);
    }
    void TearDown() override {
        controller_.reset();
        platform_testing::ForgetAgentFolder();
    }
    // Builds the package "\temp\<file>" with the scripts and entries given.
    void Make(const std::string& name, const std::string& scripts, const std::string& entries,
              const std::string& file = "p.pcg") {
        std::string spec = "{\"packname\": \"" + name +
                           "\", \"wrapver\": 2, \"buildver\": 7, \"verstr\": \"2.7 beta\", "
                           "\"entries\": [" +
                           scripts + (scripts.empty() || entries.empty() ? "" : ", ") + entries +
                           "]}";
        ASSERT_TRUE(BuildPackage(spec, device_.Fs() / "temp" / file, device_.Root() / "dump"));
    }
    static std::string Script(const char* name, const char* text) {
        return std::string("{\"name\": \"|\\\\") + name + "\", \"data\": \"" + text + "\"}";
    }
    int Install(CPackageRecord* record = nullptr) {
        return controller_->Install(u"\\temp\\p.pcg", 0, record);
    }
    bool Exists(const char* path) const { return fs::exists(device_.Fs() / path); }
    std::string Info(const char* section, const char* key, const char* package = "Pkg") {
        WCHAR text[600] = {};
        std::u16string ini = u"\\ZdaInfo\\" + ce::Utf8ToUtf16(package) + u"\\info.ini";
        Ini::Get(ce::Utf8ToUtf16(section).c_str(), ce::Utf8ToUtf16(key).c_str(), u"", text, 600,
                 ini.c_str());
        return ce::Utf16ToUtf8(text);
    }
    DWORD State() {
        CScriptStateKey key;
        DWORD value = 99;
        if (key.Open(u"Install") == ERROR_SUCCESS) key.GetDWORD(u"State", &value, 99);
        return value;
    }

    ce::testing::FreshDevice device_;
    SessionContext context_;
    std::unique_ptr<TestController> controller_;
};

constexpr char kMain[] = "installpackage";

TEST_F(PackageInstallTest, InstallsThroughTheThreeScriptsAndListsTheFiles) {
    Make("Pkg",
         Script("prei.cmd", "md \\\\prei") + ", " + Script("main.cmd", kMain) + ", " +
             Script("posti.cmd", "md \\\\posti"),
         R"({"name": "\\app\\a.txt", "data": "A"}, {"name": "\\app\\sub\\b.txt", "data": "B"})");
    CPackageRecord record;
    EXPECT_EQ(Install(&record), 0);
    EXPECT_EQ(Contents(device_.Fs() / "app" / "sub" / "b.txt"), "B");
    EXPECT_TRUE(Exists("prei") && Exists("posti"));
    EXPECT_TRUE(Exists("ZdaInfo/Pkg/main.cmd"));
    EXPECT_EQ(Info("Info", "Name"), "Pkg");
    EXPECT_EQ(Info("Info", "BuildV"), "7");
    EXPECT_EQ(Info("Info", "WrapV"), "2");
    EXPECT_EQ(Info("Uninstall", "File1").rfind("\\app\\sub\\b.txt;Flg=", 0), 0u);
    EXPECT_FALSE(Info("Uninstall", "File4").empty()); // a.txt, b.txt, sub\ and app\ .
    EXPECT_EQ(std::u16string(record.name), u"Pkg");
    EXPECT_EQ(std::u16string(record.version), u"2.7");
    EXPECT_EQ(std::u16string(record.second), u"2.7 beta");
    EXPECT_EQ(record.kind, kRecordPackage);
    EXPECT_EQ(State(), 0u);

    // The uninstall removes what was listed, deepest first, and the folder.
    EXPECT_EQ(controller_->Uninstall(u"Pkg", 0), 0);
    EXPECT_FALSE(Exists("app"));
    EXPECT_FALSE(Exists("ZdaInfo/Pkg"));
}

// The controller keeps its progress ring open: the lines around two installs
// follow each other in it, numbered on, with the controller's flags, for a
// reader that comes after them.
TEST_F(PackageInstallTest, ProgressLinesStayInTheControllersRing) {
    Make("Pkg", Script("main.cmd", kMain), R"({"name": "\\app\\a.txt", "data": "A"})");
    EXPECT_EQ(controller_->InstallPackage(u"\\temp\\p.pcg", 0, nullptr), 0);
    EXPECT_EQ(controller_->InstallPackage(u"\\temp\\missing.pcg", 0, nullptr), kPcgCannotOpen);
    HANDLE mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"FW.MSGLIST");
    ASSERT_NE(mapping, nullptr);
    const auto* ring =
        static_cast<const SharedMsgHeader*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->dwMagic, kSharedMsgMagic);
    EXPECT_EQ(ring->dwFlags, kSharedMsgDropOldest | kSharedMsgNotifyEach);
    EXPECT_EQ(ring->nSequence, 4u);
    const char* texts[] = {"Installing package 'p.pcg'", "Package 'p.pcg' installed",
                           "Installing package 'missing.pcg'", "Error installing 'missing.pcg'"};
    for (DWORD n = 1; n <= 4; ++n) {
        const SharedMsg& slot = ring->slots[n];
        EXPECT_EQ(slot.nSequence, n);
        // After the "hh:mm:ss: " of the time of day.
        EXPECT_EQ(ce::Utf16ToUtf8(slot.szText + 10), texts[n - 1]);
    }
    UnmapViewOfFile(ring);
    CloseHandle(mapping);
}

TEST_F(PackageInstallTest, MarkersOfTheScripts) {
    struct Case {
        const char* name;
        std::string scripts;
        int result;
        bool mainRan;
        bool uninstallListed;
    } cases[] = {
        {"finish in prei ends at once",
         Script("prei.cmd", "echo <FinishPkg>") + ", " + Script("main.cmd", kMain), 0, false,
         false},
        {"abort in prei", Script("prei.cmd", "echo <abortpkg>") + ", " + Script("main.cmd", kMain),
         -21, false, false},
        {"both markers in posti succeed",
         Script("main.cmd", kMain) + ", " + Script("posti.cmd", "echo <abortpkg> <finishpkg>"), 0,
         true, true},
        {"abort in posti",
         Script("main.cmd", kMain) + ", " + Script("posti.cmd", "echo <ABORTPKG>"), -21, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(device_.Fs() / "app");
        fs::remove_all(device_.Fs() / "ZdaInfo");
        Make("Pkg", c.scripts, R"({"name": "\\app\\a.txt", "data": "A"})");
        EXPECT_EQ(Install(), c.result);
        EXPECT_EQ(Exists("app/a.txt"), c.mainRan);
        if (c.result == 0) {
            EXPECT_EQ(Info("Info", "Name"), "Pkg");
        }
        EXPECT_EQ(!Info("Uninstall", "File1").empty(), c.uninstallListed);
    }
}

TEST_F(PackageInstallTest, AScriptThatOutlivesThePlayerFailsTheInstallAsAnAbort) {
    // The player gives up after 300 device seconds. The clock stands still
    // until the long script has begun its sleep, however slow the host is with
    // what comes before it, and then runs fast, so that the sleep outlives the
    // player at once.
    platform_testing::log_capture::Clear();
    for (const char* script : {"prei.cmd", "main.cmd", "posti.cmd"}) {
        SCOPED_TRACE(script);
        fs::remove_all(device_.Fs() / "app");
        fs::remove_all(device_.Fs() / "asleep");
        std::string scripts = Script(script, "md \\\\asleep\\r\\nsleep 100000");
        if (std::string(script) != "main.cmd") scripts += ", " + Script("main.cmd", kMain);
        Make("Pkg", scripts, R"({"name": "\\app\\a.txt", "data": "A"})");
        ce::testing::HoldClock();
        int result = 0;
        std::thread install([&] { result = Install(); });
        EXPECT_TRUE(enrol_testing::Eventually([&] { return Exists("asleep"); }));
        ce::testing::SetClockScale("1000");
        ce::testing::ReleaseClock();
        install.join();
        ce::testing::SetClockScale("1");
        EXPECT_EQ(result, kInstallAborted);
        EXPECT_EQ(Exists("app/a.txt"), std::string(script) == "posti.cmd");
        EXPECT_TRUE(platform_testing::Logged(std::string("ERROR: Script \"\\ZdaInfo\\Pkg\\") +
                                             script + "\" did not complete"));
    }
    platform_testing::log_capture::Stop();
}

TEST_F(PackageInstallTest, CheckScriptResultReadsLowerCasedLines) {
    struct Case {
        std::vector<std::u16string> lines;
        int result;
    } cases[] = {
        {{u"nothing"}, kScriptGoOn},
        {{u"x <ABORTpkg>\r\n"}, kScriptAbort},
        {{u"<abortpkg>", u"<FINISHPKG>"}, kScriptFinish},
        // A marker split over two lines is no marker.
        {{u"<finish", u"pkg>"}, kScriptGoOn},
    };
    for (const Case& c : cases) {
        MB output;
        for (const auto& line : c.lines)
            output.PushString(line);
        EXPECT_EQ(CInstallController::CheckScriptResult(output), c.result);
    }
}

TEST_F(PackageInstallTest, FailedExtractionRemovesWhatItCreatedButFlaggedPaths) {
    // The existing file cannot be replaced while it is a folder: -2 or -3.
    fs::create_directories(device_.Fs() / "app" / "c.txt");
    Make(
        "Pkg", Script("main.cmd", kMain) + ", " + Script("posti.cmd", "md \\\\posti"),
        R"({"name": "\\new\\a.txt", "data": "A"}, {"name": "\\kept\\k.txt", "data": "K", "flags": 4},
            {"name": "\\app\\c.txt", "data": "C"})");
    int rc = Install();
    EXPECT_TRUE(rc == -2 || rc == -3) << rc;
    EXPECT_FALSE(Exists("new"));
    EXPECT_TRUE(Exists("kept/k.txt"));
    EXPECT_FALSE(Exists("posti"));
    EXPECT_EQ(controller_->InstallError(), rc);
}

TEST_F(PackageInstallTest, UninstallListsAreReadBackWhole) {
    // Paths with the list's own characters, a flag 4 that keeps its path and
    // the lines after it without "Flg", and a damaged line that ends the list.
    fs::create_directories(device_.Fs() / "ZdaInfo" / "Pkg");
    for (const char* f : {"a;b=c.txt", "keep.txt", "keep2.txt", "gone.txt", "z.txt"})
        std::ofstream(device_.Fs() / f) << "x";
    fs::create_directories(device_.Fs() / "dir");
    std::ofstream(device_.Fs() / "a") << "must stay";
    std::ofstream ini(device_.Fs() / "ZdaInfo" / "Pkg" / "info.ini");
    ini << "[Uninstall]\r\n"
        << "File1=" << ce::Utf16ToUtf8(FormatUninstallLine(u"\\a;b=c.txt", 0).str()) << "\r\n"
        << "File2=\\gone.txt;Flg=0\r\n"
        << "File3=\\dir\\;Flg=0\r\n"
        << "File4=\\keep.txt;Flg=4\r\n"
        << "File5=\\keep2.txt\r\n"
        << "File6=;Flg=0\r\n"
        << "File7=\\z.txt;Flg=0\r\n";
    ini.close();
    EXPECT_EQ(controller_->Uninstall(u"Pkg", 0), 0);
    EXPECT_FALSE(Exists("a;b=c.txt"));
    EXPECT_FALSE(Exists("gone.txt"));
    EXPECT_TRUE(Exists("a"));
    EXPECT_FALSE(Exists("dir"));
    EXPECT_TRUE(Exists("keep.txt"));
    EXPECT_TRUE(Exists("keep2.txt"));
    EXPECT_TRUE(Exists("z.txt"));
    EXPECT_FALSE(Exists("ZdaInfo/Pkg"));
}

TEST(UninstallLine, ReadsBackWhatItWrites) {
    struct Case {
        std::u16string path;
        WORD flags;
    } cases[] = {
        {u"\\plain\\a.txt", 0}, {u"\\a;b=c.txt", 4}, {u"\\q\"uo\"\"te;", 0x100}, {u"\\dir\\", 2}};
    for (const Case& c : cases) {
        CString path;
        WORD flags = 0;
        bool hasFlags = false;
        ParseUninstallLine(FormatUninstallLine(c.path.c_str(), c.flags), path, &flags, &hasFlags);
        EXPECT_EQ(path.str(), c.path);
        EXPECT_EQ(flags, c.flags);
        EXPECT_TRUE(hasFlags);
    }
    // Damaged lines: no path, an unclosed quote, no "Flg".
    for (LPCWSTR damaged : {u"", u";Flg=3", u"\"\\open;Flg=1", u"Flg=2"}) {
        CString path;
        WORD flags = 7;
        bool hasFlags = false;
        ParseUninstallLine(damaged, path, &flags, &hasFlags);
        EXPECT_TRUE(path.IsEmpty()) << ce::Utf16ToUtf8(damaged);
    }
    CString path;
    WORD flags = 9;
    bool hasFlags = true;
    ParseUninstallLine(u"\\x.txt", path, &flags, &hasFlags);
    EXPECT_EQ(path, CString(u"\\x.txt"));
    EXPECT_FALSE(hasFlags);
    EXPECT_EQ(flags, 9);
}

TEST_F(PackageInstallTest, UninstallWithoutInfoStopsBeforePostu) {
    fs::create_directories(device_.Fs() / "ZdaInfo" / "Pkg");
    std::ofstream(device_.Fs() / "ZdaInfo" / "Pkg" / "unins.cmd") << "md \\unins";
    std::ofstream(device_.Fs() / "ZdaInfo" / "Pkg" / "postu.cmd") << "md \\postu";
    EXPECT_EQ(controller_->Uninstall(u"Pkg", 0), -5);
    EXPECT_TRUE(Exists("unins"));
    EXPECT_FALSE(Exists("postu"));
    EXPECT_TRUE(Exists("ZdaInfo/Pkg"));
}

TEST_F(PackageInstallTest, UnsafePackageNamesAreRefusedAndNothingIsDeleted) {
    std::ofstream(device_.Fs() / "precious.txt") << "x";
    fs::create_directories(device_.Fs() / "ZdaInfo");
    std::ofstream(device_.Fs() / "ZdaInfo" / "other.txt") << "x";
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("..\\\\.."),
          std::string("a/b"), std::string("c:x"), std::string(131, 'n')}) {
        SCOPED_TRACE(name);
        Make(name, Script("main.cmd", kMain), R"({"name": "\\app\\a.txt", "data": "A"})");
        EXPECT_EQ(Install(), -9);
        EXPECT_FALSE(Exists("app"));
        std::u16string wide = ce::Utf8ToUtf16(name);
        EXPECT_EQ(controller_->Uninstall(wide.c_str(), 0), -9);
        CString path;
        EXPECT_FALSE(controller_->GetBackupPackagePath(path, wide.c_str()));
    }
    EXPECT_TRUE(Exists("precious.txt"));
    EXPECT_TRUE(Exists("ZdaInfo/other.txt"));
    // The longest plain name is taken.
    std::u16string longest(130, u'n');
    CString path;
    EXPECT_TRUE(controller_->GetBackupPackagePath(path, longest.c_str()));
    EXPECT_EQ(path, CString(u"\\IPSM\\ZdaPkg\\") + longest.c_str() + u".pcg");
    EXPECT_TRUE(Exists("IPSM/ZdaPkg"));
}

TEST_F(PackageInstallTest, InstallFolderMovesInfoAndFiles) {
    wcscpy(controller_->m_szInstallDir, u"\\Program Files\\Agent");
    fs::create_directories(device_.Fs() / "Program Files" / "Agent");
    Make("Pkg", Script("main.cmd", kMain), R"({"name": "*\\a.txt", "data": "A"})");
    EXPECT_EQ(Install(), 0);
    EXPECT_TRUE(Exists("Program Files/Agent/ZdaInfo/Pkg/info.ini"));
}

} // namespace
