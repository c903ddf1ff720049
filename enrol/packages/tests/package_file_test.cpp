// The package reader on packages of the builder in tools/, extracted into a
// fresh device root.
#include "enrol/packages/package_file.h"

#include "platform/app_key.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "enrol/testing/package_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using enrol_testing::BuildPackage;
using enrol_testing::Contents;

namespace {

class PackageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
    }
    void TearDown() override {
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    // Builds the package as "\temp\p.pcg"; false when the builder failed.
    bool Make(const std::string& spec) {
        return BuildPackage(spec, device_.Fs() / "temp" / "p.pcg", Dump());
    }
    std::filesystem::path Dump() const { return device_.Root() / "dump"; }
    std::string Dumped(int n) const { return Contents(Dump() / std::to_string(n)); }
    std::string On(const char* path) const { return Contents(device_.Fs() / path); }
    int Extract(LPCWSTR target, LPCWSTR filter, CreatedPathList* list = nullptr) {
        CPackageFile reader(nullptr);
        int rc = reader.ExtractFile(u"\\temp\\p.pcg", target, filter, list);
        error_ = ce::Utf16ToUtf8(reader.Error().str());
        return rc;
    }
    ce::testing::FreshDevice device_;
    std::string error_;
};

ULONGLONG DeviceWriteTime(LPCWSTR path) {
    WIN32_FIND_DATA found{};
    HANDLE h = FindFirstFile(path, &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FindClose(h);
    return ULONGLONG(found.ftLastWriteTime.dwHighDateTime) << 32 |
           found.ftLastWriteTime.dwLowDateTime;
}

void SetWriteTime(LPCWSTR path, ULONGLONG time) {
    FILETIME t{DWORD(time), DWORD(time >> 32)};
    ASSERT_TRUE(SetFileTimesByName(path, nullptr, &t));
}

// Every kind of entry name and block layout, in each of the four forms.
constexpr char kEntries[] = R"("entries": [
    {"name": "\\data\\a.txt", "data": "hello", "time": 132000000000000000},
    {"name": "|\\prei.cmd", "data": "echo ready"},
    {"name": "*\\b.bin", "random": 70000},
    {"name": "\\data\\exact.bin", "size": 64000},
    {"name": "\\data\\over.bin", "size": 64100},
    {"name": "%FWSTABLESTOREDIR%\\sub\\stable.txt", "data": "kept here"},
    {"name": "\\data\\empty.txt", "data": ""},
    {"name": "\\data\\many.bin", "random": 330000, "time": 132000000000000000},
    {"name": "\\data\\next.bin", "random": 200000}])";

TEST_F(PackageFileTest, EveryFormExtractsWhatTheBuildersReaderReads) {
    ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\IPSM\\"));
    for (const char* form :
         {R"("compressed": false, "masked": false)", R"("compressed": true, "masked": false)",
          R"("compressed": false, "masked": true)", R"("compressed": true, "masked": true)"}) {
        SCOPED_TRACE(form);
        std::filesystem::remove_all(device_.Fs() / "data");
        std::filesystem::remove_all(device_.Fs() / "apps");
        ASSERT_TRUE(Make(std::string("{") + form + ", " + kEntries + "}"));
        // An empty filter: everything but the scripts.
        EXPECT_EQ(Extract(u"\\apps", u""), 0) << error_;
        EXPECT_EQ(On("data/a.txt"), Dumped(0));
        EXPECT_EQ(DeviceWriteTime(u"\\data\\a.txt"), 132000000000000000ull);
        // "*\" files go below the target, in the folder of the last device
        // path.
        EXPECT_EQ(On("apps/data/b.bin"), Dumped(2));
        EXPECT_EQ(On("data/exact.bin").size(), 64000u);
        EXPECT_EQ(On("data/exact.bin"), Dumped(3));
        EXPECT_EQ(On("data/over.bin"), Dumped(4));
        EXPECT_EQ(On("IPSM/sub/stable.txt"), "kept here");
        EXPECT_TRUE(std::filesystem::exists(device_.Fs() / "data" / "empty.txt"));
        // Files of many blocks, one after another.
        EXPECT_EQ(On("data/many.bin"), Dumped(7));
        EXPECT_EQ(DeviceWriteTime(u"\\data\\many.bin"), 132000000000000000ull);
        EXPECT_EQ(On("data/next.bin"), Dumped(8));
        EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "apps" / "prei.cmd"));

        // "|\": the scripts only, into the target.
        std::filesystem::remove_all(device_.Fs() / "data");
        std::filesystem::remove_all(device_.Fs() / "IPSM" / "sub");
        EXPECT_EQ(Extract(u"\\apps\\info", u"|\\"), 0) << error_;
        EXPECT_EQ(On("apps/info/prei.cmd"), "echo ready");
        EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device_.Fs() / "apps" / "info"),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // A folder filter takes only the entries of that folder.
    std::filesystem::remove_all(device_.Fs() / "data");
    std::filesystem::remove_all(device_.Fs() / "IPSM" / "sub");
    EXPECT_EQ(Extract(u"\\apps", u"\\data\\"), 0) << error_;
    EXPECT_TRUE(std::filesystem::exists(device_.Fs() / "data" / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "IPSM" / "sub"));
}

TEST_F(PackageFileTest, ExistingFilesAreKeptOrComparedByTime) {
    constexpr ULONGLONG kStamp = 132000000000000000ull;
    struct Case {
        const char* what;
        int flags;
        LONGLONG existingAgainstStamp; // 100-ns units; no file when absent
        bool existing;
        bool extracted;
    };
    for (Case c :
         {Case{"missing", 0x20, 0, false, true},
          Case{"keep existing", 0x2, -100000000, true, false},
          Case{"older", 0x20, -100000000, true, true}, Case{"same time", 0x20, 0, true, false},
          Case{"newer", 0x20, 100000000, true, false},
          Case{"newer, no comparison", 0, 100000000, true, true}}) {
        SCOPED_TRACE(c.what);
        platform_testing::log_capture::Clear();
        std::filesystem::remove_all(device_.Fs() / "data");
        std::filesystem::create_directories(device_.Fs() / "data");
        if (c.existing) {
            std::ofstream(device_.Fs() / "data" / "t.txt") << "old";
            SetWriteTime(u"\\data\\t.txt", kStamp + ULONGLONG(c.existingAgainstStamp));
        }
        ASSERT_TRUE(Make(R"({"compressed": true, "entries": [{"name": "\\data\\t.txt",
            "data": "new", "time": 132000000000000000, "flags": )" +
                         std::to_string(c.flags) + "}]}"));
        EXPECT_EQ(Extract(u"\\", u""), 0) << error_;
        EXPECT_EQ(On("data/t.txt"), c.extracted ? "new" : "old");
        EXPECT_TRUE(platform_testing::Logged(
            std::string("DEBUG: ") + (c.extracted ? "Extract" : "Skip") + " file \\data\\t.txt"));
        if (c.extracted) {
            EXPECT_EQ(DeviceWriteTime(u"\\data\\t.txt"), kStamp);
        }
    }
}

TEST_F(PackageFileTest, CreatedFilesAndFoldersAreListedDeepestFirst) {
    std::filesystem::create_directories(device_.Fs() / "a");
    ASSERT_TRUE(Make(R"({"entries": [
        {"name": "\\a\\top.txt", "data": "1"},
        {"name": "\\a\\b\\c\\deep.txt", "data": "2", "flags": 4},
        {"name": "\\a\\b\\mid.txt", "data": "3"}]})"));
    CreatedPathList list;
    EXPECT_EQ(Extract(u"\\", u"", &list), 0) << error_;
    std::vector<std::string> paths;
    for (const CreatedPath& p : list)
        paths.push_back(ce::Utf16ToUtf8(p.path.str()));
    // "\a\" was there before: it is no created folder.
    EXPECT_EQ(paths, (std::vector<std::string>{"\\a\\b\\c\\deep.txt", "\\a\\b\\c\\",
                                               "\\a\\b\\mid.txt", "\\a\\b\\", "\\a\\top.txt"}));
    EXPECT_EQ(list[0].flags, 4);
    EXPECT_EQ(CPackageFile::EnsureFolder(u"\\a\\b", FALSE), 1);
    EXPECT_EQ(CPackageFile::EnsureFolder(u"\\a\\top.txt", TRUE), 0);
    EXPECT_EQ(CPackageFile::EnsureFolder(u"\\n", FALSE), 0);
    EXPECT_EQ(CPackageFile::EnsureFolder(u"\\n", TRUE), -1);
}

TEST_F(PackageFileTest, BrokenPackagesAndFailingFilesEndWithTheirCode) {
    struct Case {
        const char* what;
        std::string spec;    // empty: no package at all
        const char* failing; // [Files] key and device path of a failing file
        const char* path;
        int code;
        const char* error;
        bool nothingWritten;
    };
    const std::string one = R"("entries": [{"name": "\\data\\f.txt", "data": "x"}])";
    const std::string big = R"("entries": [{"name": "\\data\\big.bin", "random": 70000}])";
    const Case cases[] = {
        {"no package", "", nullptr, nullptr, -1, "Error \\(\\d+\\) opening pcg file", true},
        {"version 2", "{" + one + R"(, "broken": "version"})", nullptr, nullptr, -15,
         "Bad pcg version 2", true},
        {"no numpacks", "{" + one + R"(, "broken": "no-numpacks"})", nullptr, nullptr, -9,
         "No numpacks in pcg header", true},
        {"more entries than the block", "{" + one + R"(, "broken": "numpacks-over"})", nullptr,
         nullptr, -6, "Bad pcg header", true},
        {"name past the block", "{" + one + R"(, "broken": "name-past-block"})", nullptr, nullptr,
         -6, "Bad pcg header", true},
        {"name over 130 characters", "{" + one + R"(, "broken": "long-name"})", nullptr, nullptr,
         -6, "Bad pcg header", true},
        {"a climbing name",
         R"({"entries": [{"name": "\\data\\f.txt", "data": "x"},
                         {"name": "\\data\\..\\..\\evil.txt", "data": "y"}]})",
         nullptr, nullptr, -6, "Bad pcg header", true},
        {"a script name with a folder", R"({"entries": [{"name": "|\\..", "data": "y"}]})", nullptr,
         nullptr, -6, "Bad pcg header", true},
        {"block cut short", "{" + one + R"(, "broken": "short-file"})", nullptr, nullptr, -4,
         "Error \\(\\d+\\) reading pcg file", false},
        {"block offset past the end", "{" + one + R"(, "broken": "bad-offset"})", nullptr, nullptr,
         -4, "Error \\(\\d+\\) reading pcg file", false},
        {"block after the file's end", "{" + one + R"(, "broken": "block-after-end"})", nullptr,
         nullptr, -4, "Error \\(\\d+\\) reading pcg file: a block after the end", false},
        {"inflate fails", "{\"compressed\": true, " + one + R"(, "broken": "bad-inflate"})",
         nullptr, nullptr, -7, "Error \\(-?\\d+\\) inflating pcg file", false},
        // The skipped script's block lies between the header and the file's:
        // a block that follows the one read before it needs no seek.
        {"seek fails",
         R"({"entries": [{"name": "|\\s.cmd", "data": "s"},
                         {"name": "\\data\\f.txt", "data": "x"}]})",
         "FailSeek", "\\temp\\p.pcg", -4, "Error \\(\\d+\\) reading pcg file", false},
        {"write fails", "{" + big + "}", "FailWrite", "\\data\\big.bin", -3,
         "Error \\(\\d+\\) writing file \"\\\\data\\\\big.bin\"", false},
        {"output is a folder", "{" + one + "}", nullptr, nullptr, -2,
         "Error \\(\\d+\\) opening file \"\\\\data\\\\f.txt\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(device_.Fs() / "data");
        std::filesystem::remove(device_.Fs() / "temp" / "p.pcg");
        ce::ProfileSet("Files", "FailSeek", "");
        ce::ProfileSet("Files", "FailWrite", "");
        if (!c.spec.empty()) {
            ASSERT_TRUE(Make(c.spec));
        }
        if (c.code == -2) std::filesystem::create_directories(device_.Fs() / "data" / "f.txt");
        if (c.failing) ce::ProfileSet("Files", c.failing, c.path);
        EXPECT_EQ(Extract(u"\\", u""), c.code);
        EXPECT_TRUE(std::regex_search(error_, std::regex(c.error))) << error_;
        if (c.nothingWritten && c.code != -2) {
            EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data")) << c.what;
        }
        // The seek that failed wrote nothing wrong into the file.
        if (c.failing && std::string(c.failing) == "FailSeek") {
            EXPECT_EQ(On("data/f.txt"), "");
        }
    }
    ce::ProfileSet("Files", "FailSeek", "");
    ce::ProfileSet("Files", "FailWrite", "");
}

// A write that fails in a file of many blocks ends the walk with the lines
// of one failed write, in order, and opens no later file.
TEST_F(PackageFileTest, AFailedWriteOfAFileOfManyBlocksEndsTheWalkAsItsOwn) {
    ASSERT_TRUE(Make(R"({"compressed": true, "entries": [
        {"name": "\\data\\many.bin", "random": 330000},
        {"name": "\\data\\after.txt", "data": "y"}]})"));
    ce::ProfileSet("Files", "FailWrite", "\\data\\many.bin");
    platform_testing::log_capture::Clear();
    EXPECT_EQ(Extract(u"\\", u""), kPcgOutputWrite);
    ce::ProfileSet("Files", "FailWrite", "");
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "after.txt"));
    std::string code = std::to_string(ERROR_WRITE_FAULT);
    EXPECT_EQ(platform_testing::log_capture::Lines(),
              (std::vector<std::string>{
                  "DEBUG: Extract file \\data\\many.bin",
                  "ERROR: SF::Write: Error (" + code + ") writing file \"\\data\\many.bin\"",
                  "ERROR: CPackageFile: Error (" + code + ") writing file \"\\data\\many.bin\""}));
}

TEST_F(PackageFileTest, AddCreatedPathKeepsDeeperAndHigherNamesFirst) {
    CreatedPathList list;
    for (LPCWSTR p : {u"\\b\\x", u"\\a\\y\\z", u"\\c", u"\\b\\w", u"\\a\\y\\"})
        CPackageFile::AddCreatedPath(list, p);
    std::vector<std::string> paths;
    for (const CreatedPath& p : list)
        paths.push_back(ce::Utf16ToUtf8(p.path.str()));
    EXPECT_EQ(paths,
              (std::vector<std::string>{"\\a\\y\\z", "\\a\\y\\", "\\b\\x", "\\b\\w", "\\c"}));
}

} // namespace
