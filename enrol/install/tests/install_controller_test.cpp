// The install controller's walk of "master.ini" on a fresh device per case:
// installs through real packages and scripts, postponements, uninstalls,
// list changes, the install-status log with one report after each entry,
// and the clean-up of package files.
#include "enrol/install/install_controller.h"
#include "enrol/install/install_log.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "enrol/testing/package_testing.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using enrol_testing::BuildPackage;

namespace {

namespace fs = std::filesystem;

// Records, at every report, how many lines the install-status log holds.
class RecordingController : public CInstallController {
  public:
    explicit RecordingController(SessionContext* context) : CInstallController(context) {}
    void OnReset(DWORD, BOOL) override {}
    int SendInstallReport(BOOL) override {
        reports.push_back(Ini::GetInt(u"General", u"Items", u"\\IPSM\\Remote Tidewarden.log"));
        return 0;
    }
    std::vector<int> reports;
};

std::string Narrow(const WCHAR* text) {
    return ce::Utf16ToUtf8(std::u16string(text));
}

std::string Profile(LPCWSTR section, const std::string& key) {
    WCHAR text[2048] = {};
    CBexaConfig::GetProfileString(section, ce::Utf8ToUtf16(key).c_str(), text, 2048);
    return Narrow(text);
}

// A FILETIME number an hour from now, or an hour ago.
std::string HourFrom(bool utc, int sign) {
    FILETIME now{};
    if (utc) {
        GetSystemTimeAsFileTime(&now);
    } else {
        SYSTEMTIME local{};
        GetLocalTime(&local);
        SystemTimeToFileTime(&local, &now);
    }
    ULONGLONG number = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    number += sign * 36000000000ll;
    return std::to_string(number);
}

// The packages of the table, built once on the host: file name -> spec.
const char* const kPackages[][2] = {
    {"base", R"({"packname": "Base", "wrapver": 2, "buildver": 10, "entries": [
        {"name": "|\\main.cmd", "data": "installpackage"},
        {"name": "\\base\\b.txt", "data": "B"}]})"},
    {"app", R"({"packname": "App", "wrapver": 1, "buildver": 0, "entries": [
        {"name": "|\\main.cmd", "data": "installpackage"},
        {"name": "\\app\\a.txt", "data": "A"}]})"},
    {"abort", R"({"packname": "Abort", "wrapver": 1, "buildver": 0, "entries": [
        {"name": "|\\prei.cmd", "data": "echo <abortpkg>"},
        {"name": "|\\main.cmd", "data": "installpackage"},
        {"name": "\\abort\\x.txt", "data": "X"}]})"},
};

fs::path BuiltPackages() {
    static fs::path folder = [] {
        char tmpl[] = "/tmp/tagstage-pcg-XXXXXX";
        fs::path dir = ::mkdtemp(tmpl);
        for (const auto& package : kPackages)
            EXPECT_TRUE(BuildPackage(package[1], dir / (std::string(package[0]) + ".pcg"),
                                     dir / "dump" / package[0]));
        return dir;
    }();
    return folder;
}

struct MasterCase {
    const char* what;
    // "device path=built package" ("junk" writes text that is no package).
    std::vector<std::string> files = {};
    // The [Packages] lines; {UTC+}, {LOCAL+} and {PAST} become FILETIMEs.
    std::string master = {};
    // One substring of each install-status log line, in order.
    std::vector<std::string> log = {};
    // A substring of each [ExecList] Exec<n>, in order.
    std::vector<std::string> execList = {};
    // A substring of each [PendingInstall] Pck<n>, in order.
    std::vector<std::string> pending = {};
    std::vector<std::string> present = {};
    std::vector<std::string> absent = {};
    // A text the program's log holds.
    const char* logged = nullptr;
    std::function<void()> before = nullptr;
};

std::string Times(std::string text) {
    for (auto [mark, value] : {std::pair{std::string("{UTC+}"), HourFrom(true, 1)},
                               std::pair{std::string("{LOCAL+}"), HourFrom(false, 1)},
                               std::pair{std::string("{PAST}"), HourFrom(true, -1)}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return text;
}

void RunCase(const MasterCase& c) {
    SCOPED_TRACE(c.what);
    ce::testing::FreshDevice device;
    platform_testing::UseAgentFolder(device);
    platform_testing::log_capture::Clear();
    g_bLogDebug = TRUE;
    ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\IPSM\\"));
    dm_testing::PlaceResourceLibraries();
    SessionContext context;
    InitEntryPoints(context.entryPoints);
    if (c.before) c.before();
    fs::create_directories(device.Fs() / "temp");
    for (const std::string& file : c.files) {
        size_t eq = file.find('=');
        fs::path target = device.Fs() / file.substr(0, eq);
        std::string source = file.substr(eq + 1);
        if (source == "junk")
            std::ofstream(target) << "no package at all";
        else
            fs::copy_file(BuiltPackages() / (source + ".pcg"), target);
    }
    std::u16string text = u"\xFEFF[Packages]\r\n" + ce::Utf8ToUtf16(Times(c.master));
    std::ofstream(device.Fs() / "temp" / "master.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));

    {
        RecordingController controller(&context);
        g_bLogDebug = TRUE; // once the script server has started
        EXPECT_EQ(controller.ProcessAll(u"\\temp"), 0);
        EXPECT_FALSE(fs::exists(device.Fs() / "temp" / "master.ini"));
        EXPECT_EQ(controller.InstallState(), LONG(kInstallIdle));
        std::vector<int> expectedReports;
        for (size_t i = 0; i < c.log.size(); ++i)
            expectedReports.push_back(int(i + 1));
        EXPECT_EQ(controller.reports, expectedReports);
    }
    for (size_t i = 0; i <= c.log.size(); ++i) {
        WCHAR line[600] = {};
        std::u16string key = u"Line" + ce::Utf8ToUtf16(std::to_string(i + 1));
        Ini::Get(u"Log", key.c_str(), u"", line, 600, u"\\IPSM\\Remote Tidewarden.log");
        if (i == c.log.size()) {
            EXPECT_EQ(Narrow(line), "") << "one log line too many";
        } else {
            EXPECT_NE(Narrow(line).find(c.log[i]), std::string::npos) << Narrow(line);
        }
    }
    for (size_t i = 0; i <= c.execList.size(); ++i) {
        std::string entry = Profile(u"ExecList", "Exec" + std::to_string(i + 1));
        if (i == c.execList.size())
            EXPECT_EQ(entry, "");
        else
            EXPECT_NE(entry.find(c.execList[i]), std::string::npos) << entry;
    }
    for (size_t i = 0; i <= c.pending.size(); ++i) {
        std::string entry = Profile(u"PendingInstall", "Pck" + std::to_string(i + 1));
        if (i == c.pending.size())
            EXPECT_EQ(entry, "");
        else
            EXPECT_NE(entry.find(c.pending[i]), std::string::npos) << entry;
    }
    for (const std::string& path : c.present)
        EXPECT_TRUE(fs::exists(device.Fs() / path)) << path;
    for (const std::string& path : c.absent)
        EXPECT_FALSE(fs::exists(device.Fs() / path)) << path;
    if (c.logged) {
        EXPECT_TRUE(platform_testing::LoggedPart(c.logged)) << c.logged << "\n"
                                                            << platform_testing::AllLogged();
    }
    Ini::RemoveProfile(u"\\IPSM\\Remote Tidewarden.log", FALSE);
    g_bLogDebug = FALSE;
    platform_testing::log_capture::Stop();
    platform_testing::ForgetAgentFolder();
}

TEST(InstallController, MasterIniTable) {
    const std::string kBase = "temp/Base_version_2.10.pcg=base";
    const std::string kApp = "temp/App_version_1.0.pcg=app";
    const MasterCase cases[] = {
        {"an install now, its file cleaned up",
         {kBase},
         "Pck1=Base;Ver=2.10;PkgId=5\r\n",
         {"Cmd=;PkgId=5;Status=0;Pck=Base"},
         {"Base;Ver=2.10"},
         {},
         {"base/b.txt", "ZdaInfo/Base/info.ini"},
         {"temp/Base_version_2.10.pcg"}},
        {"a package file named without its version",
         {"temp/Base.pcg=base"},
         "Pck1=Base;Ver=2.10\r\n",
         {"Status=0;Pck=Base"},
         {"Base;Ver=2.10"},
         {},
         {"base/b.txt"}},
        {"a command of two letters is logged and installs",
         {kBase},
         "Pck1=Base;Ver=2.10;Cmd=IX\r\n",
         {"Status=0;Pck=Base"},
         {"Base"},
         {},
         {"base/b.txt"},
         {},
         "Command length is more than 1. Command 'IX', package name 'Base', line number 1"},
        {"a deferred install whose time has come",
         {kBase},
         "Pck1=Base;Ver=2.10;Cmd=D;Time={PAST};UseUTC=1\r\n",
         {"Status=0;Pck=Base"},
         {"Base"},
         {},
         {"base/b.txt"}},
        {"a dependency missing",
         {kApp},
         "Pck1=App;Ver=1.0;PkgId=3;DepPkg1=Base\r\n",
         {"PkgId=3;Status=12;Msg=The dependent packages not found;Pck=App"},
         {},
         {},
         {},
         {"app", "ZdaInfo/App"}},
        {"a dependency too old (2.10 below 2.11)",
         {kBase, kApp},
         "Pck1=Base;Ver=2.10\r\nPck2=App;Ver=1.0;DepPkg1=Base;DepVer1=2.11\r\n",
         {"Status=0;Pck=Base", "Status=12;Msg=The dependent packages not found;Pck=App"},
         {"Base"},
         {},
         {},
         {"app"}},
        {"a dependency satisfied (2.10 against 2.5-beta)",
         {kBase, kApp},
         "Pck1=Base;Ver=2.10\r\nPck2=App;Ver=1.0;DepPkg1=Base;DepVer1=2.5-beta\r\n",
         {"Status=0;Pck=Base", "Status=0;Pck=App"},
         {"Base", "App"},
         {},
         {"app/a.txt"}},
        {"times ahead in UTC and local time; a D ahead is not reported",
         {kBase, kApp},
         "Pck1=Base;Ver=2.10;PkgId=9;Time={UTC+};UseUTC=1\r\n"
         "Pck2=App;Ver=1.0;Time={LOCAL+}\r\nPck3=App;Ver=1.0;Cmd=D;Time={LOCAL+};DevId=d1\r\n",
         {"PkgId=9;Status=99;Msg=Package 'Base' downloaded;Pck=Base",
          "Status=99;Msg=Package 'App' downloaded;Pck=App"},
         {},
         {"Base;Ver=2.10;PkgId=9;Time=", "App;Ver=1.0;Time=", "DevId=d1;Cmd=D"},
         {"temp/Base_version_2.10.pcg", "temp/App_version_1.0.pcg"},
         {"base", "app"},
         "(UTC) on the device"},
        {"a later postponement numbers after the pending ones",
         {kBase},
         "Pck1=Base;Ver=2.10;Time={UTC+};UseUTC=1\r\n",
         {"Status=99"},
         {},
         {"Old;Ver=1", "Old;Ver=1", "Base;Ver=2.10;Time="},
         {"temp/Base_version_2.10.pcg"},
         {},
         nullptr,
         [] {
             CBexaConfig::WriteProfileString(u"PendingInstall", u"Pck1", u"Old;Ver=1;Cmd=D");
             CBexaConfig::WriteProfileString(u"PendingInstall", u"Pck2", u"Old;Ver=1;Cmd=D");
         }},
        {"pending package files are kept by the clean-up",
         {kBase, "temp/Old_version_1.pcg=app"},
         "Pck1=Old;Ver=1;Cmd=A\r\nPck2=Base;Ver=2.10\r\n",
         {"Status=0;Pck=Base"},
         {"Old;Ver=1", "Base"},
         {"Old;Ver=1"},
         {"temp/Old_version_1.pcg"},
         {"temp/Base_version_2.10.pcg"},
         nullptr,
         [] { CBexaConfig::WriteProfileString(u"PendingInstall", u"Pck1", u"Old;Ver=1;Cmd=D"); }},
        {"a gap in the numbering ends the walk",
         {kBase, kApp},
         "Pck1=Base;Ver=2.10\r\nPck3=App;Ver=1.0\r\n",
         {"Status=0;Pck=Base"},
         {"Base"},
         {},
         {"temp/App_version_1.0.pcg"},
         {"app"}},
        {"A lists without installing, R takes out, the next save writes the list",
         {kBase},
         "Pck1=Lib;Ver=3.1;Cmd=A\r\nPck2=Gone;Ver=1;Cmd=A\r\nPck3=Gone;Cmd=R\r\n"
         "Pck4=Base;Ver=2.10\r\n",
         {"Status=0;Pck=Base"},
         {"Lib;Ver=3.1", "Base"}},
        {"an uninstall removes the files, the folder and the record",
         {kBase},
         "Pck1=Base;Ver=2.10\r\nPck2=Base;Cmd=U;PkgId=4\r\n",
         {"Status=0;Pck=Base", "PkgId=4;Status=0;Pck=Base"},
         {},
         {},
         {},
         {"base", "ZdaInfo/Base"}},
        {"NoUninst keeps the files but the record leaves",
         {kBase},
         "Pck1=Base;Ver=2.10;NoUninst=1\r\nPck2=Base;Cmd=U\r\n",
         {"Status=0;Pck=Base", "Status=0;Pck=Base"},
         {},
         {},
         {"base/b.txt", "ZdaInfo/Base"}},
        {"an uninstall without information",
         {},
         "Pck1=Ghost;Cmd=U\r\n",
         {"Status=3;Msg=The package file not found;Pck=Ghost"},
         {}},
        {"a backup in ZdaPkg",
         {kBase},
         "Pck1=Base;Ver=2.10;Bck=1\r\n",
         {"Status=0;Pck=Base"},
         {"Base;Ver=2.10;Bck=1"},
         {},
         {"IPSM/ZdaPkg/Base.pcg"},
         {"temp/Base_version_2.10.pcg"}},
        {"package-reader failures",
         {"temp/Junk_version_1.pcg=junk", kApp},
         "Pck1=Missing;Ver=1\r\nPck2=Junk;Ver=1\r\nPck3=App;Ver=1.0\r\n",
         {"Status=3;Msg=\"Error (2) opening pcg file", "Status=10;Msg=", "Status=0;Pck=App"},
         {"App"},
         {},
         {},
         {"temp/Junk_version_1.pcg"}},
        {"an abort from prei.cmd",
         {"temp/Abort_version_1.pcg=abort"},
         "Pck1=Abort;Ver=1\r\n",
         {"Status=13;Pck=Abort"},
         {},
         {},
         {},
         {"abort"}},
        {"names and versions that would leave the temp folder",
         {"x.pcg=app", "y.pcg=app", "temp/z.pcg=app"},
         "Pck1=..\\x;Ver=\r\nPck2=P;Ver=x\\..\\..\\y\r\nPck3=..;Ver=\r\nPck4=.\\z;Ver=\r\n"
         "Pck5=C:x\r\n",
         {"Status=10;Msg=Cannot extract the package file;Pck=..\\x",
          "Status=10;Msg=Cannot extract the package file;Pck=P",
          "Msg=Cannot extract the package file;Pck=..",
          "Msg=Cannot extract the package file;Pck=.\\z",
          "Msg=Cannot extract the package file;Pck=C:x"},
         {},
         {},
         {"x.pcg", "y.pcg", "temp/z.pcg"},
         {},
         "is not a plain file name"},
    };
    for (const MasterCase& c : cases)
        RunCase(c);
}

TEST(InstallController, APostponedPackagesLongNameIsCutInItsDownloadMessage) {
    // The message holds at most 199 characters and ends there.
    const std::string name(230, 'L');
    const std::string message = ("Package '" + name + "' downloaded").substr(0, 199);
    RunCase({"a long name, postponed",
             {},
             "Pck1=" + name + ";Ver=1;Time={UTC+};UseUTC=1\r\n",
             {"Status=99;Msg=" + message + ";Pck=" + name},
             {},
             {name + ";Ver=1;Time="}});
}

TEST(InstallController, ParsePackageVersion) {
    struct Case {
        const char16_t* text;
        int value;
    };
    for (Case c : {Case{u"2.10", 2 * 256 + 10}, Case{u"2.5-beta", 2 * 256 + 5}, Case{u"3", 3 * 256},
                   Case{u"1.2.3", 256 + 2}, Case{u"257.300", 256 + 44}, Case{u"", 0},
                   Case{u"-1.5", 0}, Case{u"x.y", 0}, Case{u"99999999999999999999.9", 255 * 256}}) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.text));
        EXPECT_EQ(ParsePackageVersion(c.text), c.value);
    }
}

TEST(InstallController, ResultsMapToStatusAndMessage) {
    struct Case {
        int result;
        const char16_t* readerError;
        int status;
        const char16_t* message;
    };
    for (Case c : {Case{0, u"", 0, u""}, Case{-21, u"", 13, u""},
                   Case{-20, u"", 12, u"The dependent packages not found"},
                   Case{-16, u"", 11, u"The installation was aborted by the user"},
                   Case{-11, u"", 9, u"The package is incompatible with the device"},
                   Case{-5, u"", 3, u"The package file not found"},
                   Case{-1, u"Error (2) opening", 3, u"Error (2) opening"},
                   Case{-2, u"", 5, u"Cannot extract file(s) to the device"},
                   Case{-3, u"", 5, u"Cannot extract file(s) to the device"},
                   Case{-9, u"", 10, u"Cannot extract the package file"},
                   Case{-7, u"Bad pcg header", 10, u"Bad pcg header"}}) {
        SCOPED_TRACE(c.result);
        CString message;
        EXPECT_EQ(InstallResultStatus(c.result, c.readerError, message), c.status);
        EXPECT_EQ(message, CString(c.message));
    }
}

} // namespace
