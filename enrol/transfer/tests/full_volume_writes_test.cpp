// The program's writes on a device whose volume is full, one row per kind:
// each fails with the platform's error and its caller's log line, what was
// there before stays whole, and no signal ends the process. The rows run in
// a run of this program of their own on a small tmpfs (small_volume.h).
#include "enrol/install/sync_controller.h"
#include "enrol/packages/package_file.h"
#include "enrol/transfer/received_files.h"

#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "platform/named_lock.h"
#include "platform/reg.h"
#include "platform/shell/shared_msg_list.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/small_volume.h"
#include "enrol/testing/config_testing.h"
#include "enrol/testing/package_testing.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using enrol_testing::Contents;

namespace {

namespace fs = std::filesystem;

class FullVolume {
  public:
    FullVolume() {
        const char* old = std::getenv("TMPDIR");
        if (old) oldTemp_ = old;
        hadTemp_ = old != nullptr;
        // The device root on the small volume.
        ::setenv("TMPDIR", ce::testing::SmallVolume().c_str(), 1);
        device_ = std::make_unique<ce::testing::FreshDevice>();
        // The test server's files stay off the device's volume.
        if (hadTemp_)
            ::setenv("TMPDIR", oldTemp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        platform_testing::UseAgentFolder(*device_);
        fs::create_directories(Fs() / "temp");
        fs::create_directories(Fs() / "data");
        platform_testing::log_capture::Clear();
    }
    ~FullVolume() {
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
        std::error_code ec;
        fs::remove(Filler(), ec);
        for (HANDLE object : held_)
            CloseHandle(object);
        server_.reset();
        device_.reset();
    }
    fs::path Fs() const { return device_->Fs(); }
    fs::path Filler() const { return ce::testing::SmallVolume() / "filler"; }
    void Fill() const { ce::testing::FillVolume(Filler()); }
    bool Full() const { return ce::testing::FreeBytes(Fs()) == 0; }
    // A host file whose size is whole pages, so that an append needs new
    // space (tmpfs gives the rest of a file's last page without asking).
    // A server with this script, and the settings that lead to it (stored
    // while there is space).
    void Serve(const std::string& script) {
        server_ = std::make_unique<dsserver_test::TestServer>(std::vector<std::string>{script});
        ASSERT_TRUE(server_->Started()) << server_->Errors();
        enrol_testing::Set(u"Comm", u"Broadcast", "0");
        enrol_testing::Set(u"Connection", u"DeploySvr1", server_->Address());
    }
    // Runs the pump of a controller against that server until it ends.
    dsserver_test::Events Converse() {
        SessionContext context;
        context.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context.state.lock);
        {
            CSyncConnectionController controller(&context, u"FW Device Agent");
            BOOL had = FALSE;
            EXPECT_TRUE(controller.ConnectServerList(0, &had, &context.state));
            controller.PumpMessages();
            controller.CloseConnection();
        }
        CloseHandle(context.state.stopEvent);
        DeleteCriticalSection(&context.state.lock);
        return server_->Read();
    }
    // Keeps an object open until the row ends.
    void Hold(HANDLE object) {
        ASSERT_NE(object, nullptr);
        held_.push_back(object);
    }
    void PlaceWholePages(const fs::path& file, char fill) const {
        std::ofstream(file, std::ios::binary) << std::string(2 * 4096, fill);
    }

  private:
    std::unique_ptr<ce::testing::FreshDevice> device_;
    std::unique_ptr<dsserver_test::TestServer> server_;
    std::vector<HANDLE> held_;
    std::string oldTemp_;
    bool hadTemp_ = false;
};

struct WriteRow {
    const char* name;
    // With space: what the device holds before.
    std::function<void(FullVolume&)> prepare;
    // On the full volume: the write and its checks.
    std::function<void(FullVolume&)> write;
};

DSFindRecord Announced(DWORD size) {
    DSFindRecord r{};
    r.nFileSizeLow = size;
    r.ftLastWriteTime = {0x11112222, 0x01D00000};
    return r;
}

const CString kKeyPath = CString(u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Full");

const WriteRow kRows[] = {
    {"DeviceLog", [](FullVolume& v) { v.PlaceWholePages(v.Fs() / "EnrolAgent.log", 'o'); },
     [](FullVolume& v) {
         // The log reports nothing and never logs about itself: the line is
         // lost and the file keeps what it held.
         for (int i = 0; i < 60; ++i) // past the size test of every 50th line
             LogEvent(u"a line on a full volume %d", i);
         EXPECT_EQ(Contents(v.Fs() / "EnrolAgent.log"), std::string(2 * 4096, 'o'));
     }},
    {"IniSave",
     [](FullVolume& v) {
         ASSERT_TRUE(Ini::Set(u"S", u"k", u"old", u"\\IPSM\\zda.ini"));
         // The file's lock is made while there is space: on the device a
         // mutex takes nothing of the volume.
         v.Hold(CreateMutex(nullptr, FALSE, NamedLockNameForFile(u"\\IPSM\\zda.ini")));
     },
     [](FullVolume& v) {
         std::string before = Contents(v.Fs() / "IPSM" / "zda.ini");
         SetLastError(ERROR_SUCCESS);
         EXPECT_FALSE(Ini::Set(u"S", u"k", u"new", u"\\IPSM\\zda.ini"));
         EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
         EXPECT_TRUE(platform_testing::LoggedPart(
             "ERROR: Ini: Error 112 saving profile \"\\IPSM\\zda.ini\""));
         EXPECT_EQ(Contents(v.Fs() / "IPSM" / "zda.ini"), before);
         EXPECT_FALSE(fs::exists(v.Fs() / "IPSM" / "zda.ini~"));
     }},
    {"RegistryValue",
     [](FullVolume&) {
         CReg key;
         ASSERT_EQ(key.Open(kKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
         ASSERT_EQ(key.SetDWORDValue(u"Count", 1), ERROR_SUCCESS);
     },
     [](FullVolume&) {
         CReg key;
         ASSERT_EQ(key.Open(kKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
         // A value big enough to need new pages of the store.
         std::u16string big(64 * 1024, u'b');
         EXPECT_EQ(key.SetStringValue(u"Big", big.c_str()), LONG(ERROR_DISK_FULL));
         EXPECT_TRUE(platform_testing::LoggedPart("ERROR: Reg: Error 112 setting value 'Big'"));
         DWORD count = 0;
         EXPECT_EQ(key.GetDWORD(u"Count", &count, 0), ERROR_SUCCESS);
         EXPECT_EQ(count, 1u);
     }},
    {"ProgressMapping", [](FullVolume&) {},
     [](FullVolume&) {
         CSharedMsgList list;
         SetLastError(ERROR_SUCCESS);
         EXPECT_FALSE(list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0xC, nullptr, 0));
         EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
         EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"FW.MSGLIST"), nullptr);
     }},
    {"PackageExtraction",
     [](FullVolume& v) {
         ASSERT_TRUE(enrol_testing::BuildPackage(
             R"({"entries": [{"name": "\\data\\f.bin", "random": 20000}]})",
             v.Fs() / "temp" / "p.pcg", v.Fs() / ".." / "dump"));
     },
     [](FullVolume& v) {
         std::string package = Contents(v.Fs() / "temp" / "p.pcg");
         CPackageFile reader(nullptr);
         CreatedPathList list;
         EXPECT_EQ(reader.ExtractFile(u"\\temp\\p.pcg", u"\\", u"", &list), -3);
         EXPECT_EQ(reader.Error(), CString(u"Error (112) writing file \"\\data\\f.bin\""));
         EXPECT_TRUE(platform_testing::LoggedPart(
             "ERROR: CPackageFile: Error (112) writing file \"\\data\\f.bin\""));
         EXPECT_EQ(Contents(v.Fs() / "temp" / "p.pcg"), package);
     }},
    {"DownloadBlock",
     [](FullVolume& v) {
         std::ofstream(v.Fs() / "data" / "g.bin") << "the old file";
         std::ofstream(v.Fs() / ".." / "g.bin") << std::string(100, 'n');
         v.Serve("download:" + (v.Fs() / ".." / "g.bin").string() + ":%5Cdata%5Cg.bin:2,hold:1");
     },
     [](FullVolume& v) {
         // One short last block: the write fails at once, not at the close,
         // and nothing replaces the old file.
         dsserver_test::Events events = v.Converse();
         auto replies = dsserver_test::FramesOf(events, 25);
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].Int("f.command"), 5) << replies[0].Line();
         EXPECT_EQ(replies[0].Get("f.data"), "00000070") << replies[0].Line();
         EXPECT_TRUE(platform_testing::LoggedPart(
             "ERROR: SF::Write: Error (112) writing file \"\\data\\g.bin.mrx.tmp\""));
         EXPECT_EQ(Contents(v.Fs() / "data" / "g.bin"), "the old file");
     }},
    {"ResumeRecord",
     [](FullVolume& v) {
         // A broken download of another announcement.
         FileInfoMsg msg;
         msg.m_nFlags = kInfoDownload;
         msg.m_find = Announced(5000);
         ASSERT_TRUE(FIM::PrepareReceive(msg, u"\\data\\r.bin", u"\\data\\r.bin.mrx.tmp"));
         std::ofstream(v.Fs() / "data" / "r.bin.mrx.tmp") << "part";
     },
     [](FullVolume& v) {
         FileInfoMsg msg;
         msg.m_nFlags = kInfoDownload;
         msg.m_find = Announced(9000);
         // Without a record the download starts over: the answer asks for
         // the whole file, and the stale partial file goes.
         EXPECT_TRUE(FIM::PrepareReceive(msg, u"\\data\\r.bin", u"\\data\\r.bin.mrx.tmp"));
         EXPECT_TRUE(msg.m_nFlags & kInfoTransferNeeded);
         EXPECT_FALSE(msg.m_nFlags & kInfoResume);
         EXPECT_FALSE(fs::exists(v.Fs() / "data" / "r.bin.mrx.tmp"));
     }},
};

void PrintTo(const WriteRow& row, std::ostream* out) {
    *out << row.name;
}

std::string LoggedLines() {
    std::string all;
    for (const std::string& line : platform_testing::log_capture::Lines())
        all += line + "\n";
    return all;
}

class FullVolumeWritesOnASmallVolume : public ::testing::TestWithParam<WriteRow> {};

TEST_P(FullVolumeWritesOnASmallVolume, FailsWithItsErrorAndKeepsWhatWasThere) {
    if (ce::testing::SmallVolume().empty()) GTEST_SKIP() << "runs on a small volume";
    const WriteRow& row = GetParam();
    FullVolume volume;
    row.prepare(volume);
    if (HasFatalFailure()) return;
    volume.Fill();
    ASSERT_TRUE(volume.Full());
    row.write(volume);
    if (HasFailure()) ADD_FAILURE() << "logged:\n" << LoggedLines();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullVolumeWritesOnASmallVolume, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<WriteRow>& row) {
                             return std::string(row.param.name);
                         });

TEST(FullVolumeWritesRun, EveryRowPassesOnASmallVolume) {
    if (!ce::testing::SmallVolume().empty()) GTEST_SKIP() << "a small volume's own run";
    std::string output;
    int status =
        ce::testing::RerunOnSmallVolume("Kinds/FullVolumeWritesOnASmallVolume.*", "8M", &output);
    EXPECT_EQ(status, 0) << output;
    const std::string passed = "[  PASSED  ] " + std::to_string(std::size(kRows)) + " tests.";
    EXPECT_NE(output.find(passed), std::string::npos) << output;
}

} // namespace
