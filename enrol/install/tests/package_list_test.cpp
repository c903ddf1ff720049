// The installed-package list: the rebuild from [ExecList], the save with an
// install order, the matching and the summary that message 22 carries.
#include "enrol/packages/package_list.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "enrol/testing/config_testing.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using namespace enrol_testing;

namespace {

class PackageListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        Set(u"Comm", u"Broadcast", "0");
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
    }
    void TearDown() override {
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    // An installed package: its information folder with "info.ini".
    void Installed(const std::string& name, const char* wrap, const char* build) {
        std::filesystem::path folder = device_.Fs() / "ZdaInfo" / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "info.ini") << "[Info]\r\nName=" << name << "\r\nWrapV=" << wrap
                                           << "\r\nBuildV=" << build << "\r\n";
    }
    std::vector<std::string> ExecList() {
        std::vector<std::string> lines;
        for (int n = 1;; ++n) {
            std::string value = Get(u"ExecList", Wide("Exec" + std::to_string(n)).c_str());
            if (value.empty()) return lines;
            lines.push_back(value);
        }
    }

    ce::testing::FreshDevice device_;
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(PackageListTest, TheRebuildKeepsInstalledPackagesAndRunFiles) {
    const std::string longName(100, 'L');
    const std::string overlong(140, 'O');
    Installed("Scanner", "2", "17");
    Installed("Hidden", "1", "0");
    Installed(longName, "3", "4");
    const std::vector<std::string> entries = {
        "Scanner;Ver=0.1;Bck=1",
        "Gone;Ver=3.0",
        "\\Windows\\setup.exe;Prm=/s /q;NoWait=1",
        "\\Temp\\x.REG",
        "\\Temp\\a.cab",
        "\\Temp\\b.cmd",
        "\\abc",
        overlong + ";Ver=1",
        "Hidden;Ver=1;Hide=1;NoUninst=1;DevId=DEV-1",
        longName + ";Ver=1",
    };
    for (size_t i = 0; i < entries.size(); ++i)
        Set(u"ExecList", Wide("Exec" + std::to_string(i + 1)).c_str(), entries[i]);
    controller_->LoadExecList();
    CPackageList& list = controller_->Packages();

    struct Expect {
        const char* name;
        const char* deviceId;
        BYTE kind;
        DWORD flags;
        const char* version;
        const char* second;
    };
    const Expect expected[] = {
        {"Scanner", "", kRecordPackage, kRecordBck, "2.17", ""},
        {"\\Windows\\setup.exe", "", kRecordProgram, kRecordNoWait, "", "/s /q"},
        {"\\Temp\\x.REG", "", kRecordRegFile, 0, "", ""},
        {"\\Temp\\a.cab", "", kRecordCab, 0, "", ""},
        {"\\Temp\\b.cmd", "", kRecordScript, 0, "", ""},
        {"Hidden", "DEV-1", kRecordPackage, kRecordHide | kRecordNoUninst, "1.0", ""},
        {longName.c_str(), "", kRecordPackage, 0, "3.4", ""},
    };
    ASSERT_EQ(list.Records().size(), std::size(expected));
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        CPackageRecord* r = list.Find(Wide(e.name).c_str(), Wide(e.deviceId).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, e.kind);
        EXPECT_EQ(r->flags, e.flags);
        EXPECT_EQ(ce::Utf16ToUtf8(r->version), e.version);
        EXPECT_EQ(ce::Utf16ToUtf8(r->second), e.second);
    }
    // A device ID matches only itself; none matches only an empty one.
    EXPECT_EQ(list.Find(u"hidden", nullptr), nullptr);
    EXPECT_NE(list.Find(u"HIDDEN", u"dev-1"), nullptr);
    EXPECT_EQ(list.Find(u"Scanner", u"DEV-1"), nullptr);
    EXPECT_TRUE(platform_testing::Logged(
        "WARNING: SCC: ExecList entry Exec8 has too long a name, skipped"));

    // The save drops what the rebuild dropped and keeps the rest.
    ASSERT_TRUE(list.Save(nullptr));
    EXPECT_EQ(ExecList(),
              (std::vector<std::string>{
                  "Scanner;Ver=2.17;Bck=1", "\\Windows\\setup.exe;Prm=/s /q;NoWait=1",
                  "\\Temp\\x.REG", "\\Temp\\a.cab", "\\Temp\\b.cmd",
                  "Hidden;Ver=1.0;DevId=DEV-1;Hide=1;NoUninst=1", longName + ";Ver=3.4"}));
    std::ifstream in(device_.Fs() / "IPSM" / "zda.ini");
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(ini.find("Exec7=" + longName), std::string::npos);

    // A second rebuild finds the long name again: no second record.
    controller_->LoadExecList();
    EXPECT_EQ(controller_->Packages().Records().size(), std::size(expected));
}

TEST_F(PackageListTest, SaveWritesTheOrderedRecordsFirst) {
    CPackageList list;
    for (LPCWSTR name : {u"a", u"b", u"c", u"d"}) {
        CPackageRecord r;
        r.kind = kRecordPackage;
        CopyRecordText(r.name, name);
        CopyRecordText(r.version, u"1");
        list.Set(r, nullptr);
    }
    ASSERT_TRUE(list.Save(u"c,A,missing,,b"));
    EXPECT_EQ(ExecList(), (std::vector<std::string>{"c;Ver=1", "a;Ver=1", "b;Ver=1", "d;Ver=1"}));
    // Set replaces the record of the same name and device ID.
    CPackageRecord again;
    again.kind = kRecordPackage;
    CopyRecordText(again.name, u"A");
    CopyRecordText(again.version, u"2");
    list.Set(again, nullptr);
    list.Set(again, u"DEV");
    ASSERT_TRUE(list.Save(nullptr));
    EXPECT_EQ(ExecList(), (std::vector<std::string>{"c;Ver=1", "A;Ver=2", "b;Ver=1", "d;Ver=1",
                                                    "A;Ver=2;DevId=DEV"}));

    PackagePairList pairs;
    pairs.AddUnique(u"a", u"1");
    pairs.AddUnique(u"a", u"1");
    pairs.AddUnique(u"A", u"1");
    EXPECT_EQ(pairs.Pairs().size(), 2u);
    EXPECT_NE(pairs.Find({CString(u"A"), CString(u"1")}), nullptr);
    EXPECT_EQ(pairs.Find({CString(u"a"), CString(u"2")}), nullptr);
}

// The saved section holds each line as the configuration store keeps a
// written text: a strict decimal as a number, any other text as a string;
// an empty list leaves no section behind, not even an empty key.
TEST_F(PackageListTest, SaveStoresEachLineAsTheConfigurationStoreDoes) {
    struct Line {
        LPCWSTR value;
        DWORD type;
        DWORD number;
    };
    struct Case {
        const char* what;
        std::vector<CPackageRecord> records;
        std::vector<Line> lines;
    };
    auto record = [](int kind, LPCWSTR name, LPCWSTR version) {
        CPackageRecord r;
        r.kind = kind;
        CopyRecordText(r.name, name);
        CopyRecordText(r.version, version);
        return r;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"decimal and text",
         {record(kRecordProgram, u"7", u""), record(kRecordPackage, u"p", u"1"),
          record(kRecordOtherFile, u"07", u""), record(kRecordProgram, u"4294967295", u"")},
         {{nullptr, REG_DWORD, 7},
          {u"p;Ver=1", REG_SZ, 0},
          {u"07", REG_SZ, 0},
          {u"4294967295", REG_SZ, 0}}},
    };
    for (const Case& c : cases) {
        Set(u"ExecList", u"Exec1", "stale");
        Set(u"ExecList", u"Exec9", "stale");
        CPackageList list;
        for (const CPackageRecord& r : c.records)
            list.Set(r, nullptr);
        ASSERT_TRUE(list.Save(nullptr)) << c.what;
        CBexaConfig section;
        LONG opened = section.OpenKey(u"ExecList", KEY_READ);
        if (c.lines.empty()) {
            EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << c.what;
            continue;
        }
        ASSERT_EQ(opened, ERROR_SUCCESS) << c.what;
        for (size_t i = 0; i <= c.lines.size(); ++i) {
            std::u16string name = u"Exec" + ce::Utf8ToUtf16(std::to_string(i + 1));
            BYTE data[256] = {};
            DWORD type = 0, bytes = sizeof data;
            LONG err =
                RegQueryValueEx(section.Handle(), name.c_str(), nullptr, &type, data, &bytes);
            if (i == c.lines.size()) {
                EXPECT_EQ(err, ERROR_FILE_NOT_FOUND) << c.what << " " << i;
                break;
            }
            const Line& line = c.lines[i];
            ASSERT_EQ(err, ERROR_SUCCESS) << c.what << " " << i;
            EXPECT_EQ(type, line.type) << c.what << " " << i;
            if (line.type == REG_DWORD) {
                DWORD number = 0;
                std::memcpy(&number, data, sizeof number);
                EXPECT_EQ(number, line.number) << c.what << " " << i;
            } else {
                EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)),
                          std::u16string(line.value))
                    << c.what << " " << i;
            }
        }
    }
}

TEST_F(PackageListTest, MessageTwentyTwoCarriesTheVisiblePackages) {
    Installed("Scanner", "2", "17");
    Installed("Hidden", "1", "0");
    Set(u"ExecList", u"Exec1", "Scanner;DevId=DEV-9");
    Set(u"ExecList", u"Exec2", "Hidden;Hide=1");
    Set(u"ExecList", u"Exec3", "\\Windows\\setup.exe");
    controller_->LoadExecList();
    TestServer server({"expect:22,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    Set(u"Connection", u"DeploySvr1", server.Address());
    BOOL had = FALSE;
    ASSERT_TRUE(controller_->ConnectServerList(0, &had, &context_.state));
    ASSERT_TRUE(controller_->SendDeviceInfo());
    ASSERT_TRUE(
        server.WaitFor([](const dsserver_test::Events& e) { return !FramesOf(e, 22).empty(); }));
    auto frames = FramesOf(server.Read(), 22);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Get("packages"), R"(["Pck=Scanner;Ver=2.17;DevId=DEV-9"])");
}

} // namespace
