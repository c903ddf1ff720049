// File transfer with the test server: message 30 preparing downloads with
// resume and uploads, message 25 blocks both ways, on a fast clock.
#include "enrol/transfer/received_files.h"
#include "enrol/install/sync_controller.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/clock_scale.h"
#include "ce/testing/fresh_device.h"
#include "enrol/testing/config_testing.h"
#include "enrol/testing/package_testing.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using enrol_testing::Contents;
using namespace enrol_testing;

namespace {

constexpr ULONGLONG kWritten = 132000000000000000ull;
constexpr long long kBlock = 8192;

class FileTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        Set(u"Comm", u"Broadcast", "0");
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
        std::filesystem::create_directories(device_.Fs() / "data");
        std::filesystem::create_directories(device_.Fs() / "temp");
    }
    void TearDown() override {
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    // Runs the pump against a server with this script until it ends.
    Events Converse(const std::string& script) {
        TestServer server({script});
        EXPECT_TRUE(server.Started()) << server.Errors();
        controller_->CloseConnection();
        Set(u"Connection", u"DeploySvr1", server.Address());
        BOOL had = FALSE;
        EXPECT_TRUE(controller_->ConnectServerList(0, &had, &context_.state));
        controller_->PumpMessages();
        controller_->CloseConnection();
        return server.Read();
    }
    // A host file of random bytes, for the server to send.
    std::string HostFile(const std::string& name, size_t size) {
        std::string bytes(size, 0);
        std::mt19937 random{unsigned(size)};
        for (char& c : bytes)
            c = char(random());
        std::filesystem::path path = device_.Root() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        hostFiles_[name] = bytes;
        return path.string();
    }
    // Message 30 announcing a file of this size and write time.
    static std::string Info(const std::string& path, int flags, long long size,
                            ULONGLONG written = kWritten) {
        return "send:30:name=" + path + ":flags=" + std::to_string(flags) +
               ":size=" + std::to_string(size) +
               ":write_low=" + std::to_string(written & 0xFFFFFFFF) +
               ":write_high=" + std::to_string(written >> 32) + ",expect:30";
    }
    static ULONGLONG WriteTime(LPCWSTR path) {
        DSFindRecord r{};
        if (!FindFileRecord(path, r)) return 0;
        return ULONGLONG(r.ftLastWriteTime.dwHighDateTime) << 32 | r.ftLastWriteTime.dwLowDateTime;
    }
    static bool HasResumeRecord(LPCWSTR target) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, GetDownloadsKeyPath(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return false;
        DWORD size = 0;
        bool found =
            RegQueryValueEx(key, target, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return found;
    }

    ce::testing::FreshDevice device_{"100"};
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
    std::map<std::string, std::string> hostFiles_;
};

TEST_F(FileTransferTest, ABrokenDownloadResumesFromThePartialFile) {
    struct Case {
        const char* what;
        const char* path; // as the server names it
        int infoFlags;    // message 30
        int blockFlags;   // wFlags of message 25
        LPCWSTR receive;  // the partial file on the device
        LPCWSTR final;
        const char* finalHost;
    };
    for (Case c : {Case{"a file", "%5Cdata%5Cf.bin", 0x21, 2, u"\\data\\f.bin.mrx.tmp",
                        u"\\data\\f.bin", "data/f.bin"},
                   Case{"a package", "pkg1", 0x1021, 3, u"\\temp\\pkg1.tmp", u"\\temp\\pkg1.pcg",
                        "temp/pkg1.pcg"}}) {
        SCOPED_TRACE(c.what);
        std::string file = HostFile("f.bin", 5 * kBlock + 100);
        LPCWSTR recordKey = c.blockFlags & 1 ? c.receive : c.final;
        // Three blocks, then the server drops the connection.
        Events first = Converse(Info(c.path, c.infoFlags, 5 * kBlock + 100) + ",download:" + file +
                                ":" + c.path + ":" + std::to_string(c.blockFlags) + ":3");
        auto answers = FramesOf(first, 30);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Int("f.flags") & 0x6000, 0x2000);
        EXPECT_EQ(FramesOf(first, 25).size(), 3u);
        EXPECT_TRUE(HasResumeRecord(recordKey));

        // The next pass: resume at the partial size, the rest at its offsets.
        Events second = Converse(Info(c.path, c.infoFlags, 5 * kBlock + 100) + ",download:" + file +
                                 ":" + c.path + ":" + std::to_string(c.blockFlags) + ",close");
        answers = FramesOf(second, 30);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Int("f.flags") & 0x6000, 0x4000);
        EXPECT_EQ(answers[0].Int("f.size"), 3 * kBlock);
        auto blocks = FramesOf(second, 25);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[0].Int("f.block"), 3);
        for (const Event& b : blocks)
            EXPECT_EQ(b.Int("f.command"), 0);
        EXPECT_EQ(Contents(device_.Fs() / c.finalHost), hostFiles_["f.bin"]);
        EXPECT_EQ(WriteTime(c.final), kWritten);
        EXPECT_FALSE(HasResumeRecord(recordKey));
        EXPECT_EQ(GetFileAttributes(c.receive), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(FileTransferTest, MessageThirtyAnswersByWhatTheDeviceHolds) {
    std::ofstream(device_.Fs() / "data" / "same.bin") << std::string(100, 'x');
    const ULONGLONG oneSecondOff = kWritten + 10000000;
    const FILETIME off{DWORD(oneSecondOff), DWORD(oneSecondOff >> 32)};
    SetFileTimesByName(u"\\data\\same.bin", nullptr, &off);
    // A partial file of a download announced before with another size.
    std::ofstream(device_.Fs() / "data" / "other.bin.mrx.tmp") << std::string(8192, 'p');
    {
        FileInfoMsg before;
        before.m_strFileName = u"\\data\\other.bin";
        before.m_nFlags = 0x20;
        before.m_find.nFileSizeLow = 50000;
        before.m_find.ftLastWriteTime = {DWORD(kWritten), DWORD(kWritten >> 32)};
        FIM::PrepareReceive(before, u"\\data\\other.bin", u"\\data\\other.bin.mrx.tmp");
    }
    struct Case {
        const char* what;
        std::string path;
        int flags;
        long long size;
        int answerFlags;      // masked with 0x6000
        long long answerSize; // -1: not compared
        long long attributes; // -1 or -2 (not compared)
    };
    const Case cases[] = {
        {"present, one second off: no transfer", "%5Cdata%5Csame.bin", 0x2021, 100, 0, 100, -2},
        {"another size: start over", "%5Cdata%5Cother.bin", 0x21, 60000, 0x2000, 0, 0xFFFFFFFF},
        {"a new folder", "%5Cdata%5Cnew%5Cdeeper", 0x200, 0, 0, -1, -2},
        {"free space", "%5Cdata%5Csame.bin", 0x2, 0, 0, -1, 0xFFFFFFFF},
        {"upload of a missing file", "%5Cdata%5Cmissing.txt", 0x11, 0, 0, -1, 0xFFFFFFFF},
        {"a package name with a folder", "%5Cdata%5Cp", 0x1021, 10, 0, -1, 0xFFFFFFFF},
    };
    std::string script;
    for (const Case& c : cases)
        script += Info(c.path, c.flags, c.size) + ",";
    Events events = Converse(script + "hold:1");
    auto answers = FramesOf(events, 30);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answers[i].Int("f.flags") & 0x6000, c.answerFlags);
        if (c.answerSize >= 0) {
            EXPECT_EQ(answers[i].Int("f.size"), c.answerSize);
        }
        if (c.attributes != -2) {
            EXPECT_EQ(answers[i].Int("f.attributes"), c.attributes);
        }
    }
    EXPECT_GT(answers[3].Int("f.free"), 0);
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "other.bin.mrx.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(device_.Fs() / "data" / "new" / "deeper"));
    EXPECT_TRUE(platform_testing::LoggedPart("refused package name '\\data\\p'"));
}

TEST_F(FileTransferTest, UploadsGoInBurstsOfTwentyBlocks) {
    // A send slower than a second of the device ends a burst early: the held
    // clock makes every send quick, however busy the host.
    ce::testing::HeldClock hold;
    struct Case {
        const char* what;
        size_t size;
        int flags;
        size_t bursts;
    };
    for (Case c : {Case{"three blocks", 20000, 0, 1}, Case{"through the copy", 20000, 2, 1},
                   Case{"twenty-five blocks", 25 * 8192 - 5, 0, 2}}) {
        SCOPED_TRACE(c.what);
        std::string bytes(c.size, 0);
        for (size_t i = 0; i < c.size; ++i)
            bytes[i] = char(i * 7);
        std::ofstream(device_.Fs() / "data" / "up.bin", std::ios::binary) << bytes;
        Events events = Converse("upload:%5Cdata%5Cup.bin:" + std::to_string(c.flags) + ",hold:1");
        auto blocks = FramesOf(events, 25);
        size_t count = (c.size + 8191) / 8192;
        ASSERT_EQ(blocks.size(), count);
        std::string received;
        size_t ends = 0;
        for (size_t i = 0; i < count; ++i) {
            const Event& b = blocks[i];
            EXPECT_EQ(b.Int("f.block"), long(i));
            EXPECT_EQ(b.Int("f.command"), i + 1 == count ? 200 : 0);
            long long flags = b.Int("flags");
            bool burstEnd = (flags & 1) != 0;
            ends += burstEnd;
            // Bit 1 while the burst may go on; the twentieth ends the burst.
            EXPECT_EQ((flags & 2) != 0, i % 20 != 19) << i;
            EXPECT_EQ(burstEnd, i + 1 == count || i % 20 == 19) << i;
            std::string hex = b.Get("f.data");
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                received += char(std::stoi(hex.substr(k, 2), nullptr, 16));
        }
        EXPECT_EQ(ends, c.bursts);
        EXPECT_TRUE(received == bytes) << received.size() << " bytes received";
        EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "up.bin.mtx.tmp"));
    }
}

TEST_F(FileTransferTest, BlocksThatCannotBeWrittenWhereTheyBelongAreRefused) {
    std::string file = HostFile("g.bin", 3 * kBlock);
    // A failed seek: status 5, nothing written at the wrong place.
    ce::ProfileSet("Files", "FailSeek", "\\data\\g.bin.mrx.tmp");
    Events events = Converse("download:" + file + ":%5Cdata%5Cg.bin:2,hold:1");
    ce::ProfileSet("Files", "FailSeek", "");
    auto replies = FramesOf(events, 25);
    ASSERT_GE(replies.size(), 1u);
    EXPECT_EQ(replies[0].Int("f.command"), 5);
    EXPECT_EQ(Contents(device_.Fs() / "data" / "g.bin.mrx.tmp"), "");
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "g.bin"));

    // A block for another path closes the first file without moving it;
    // negative block numbers and package paths with folders are refused.
    events = Converse("send:25:command=0:path=%5Cdata%5Ca.bin:block=0:hexdata=61,expect:25,"
                      "send:25:command=200:path=%5Cdata%5Cb.bin:block=0:hexdata=62,expect:25,"
                      "send:25:command=0:path=%5Cdata%5Cc.bin:block=-1:hexdata=63,expect:25,"
                      "send:25:command=65536:path=..:block=0:hexdata=64,expect:25,hold:1");
    replies = FramesOf(events, 25);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].Int("f.command"), 0);
    EXPECT_EQ(replies[1].Int("f.command"), 0);
    EXPECT_EQ(replies[2].Int("f.command"), 5);
    EXPECT_EQ(replies[3].Int("f.command"), 5);
    EXPECT_EQ(Contents(device_.Fs() / "data" / "a.bin.mrx.tmp"), "a");
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "a.bin"));
    EXPECT_EQ(Contents(device_.Fs() / "data" / "b.bin"), "b");
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "data" / "c.bin.mrx.tmp"));
    EXPECT_TRUE(platform_testing::LoggedPart("SCC: Refused file block -1"));
}

TEST_F(FileTransferTest, PathMacrosNameTheAgentAndTheTempFolders) {
    std::filesystem::create_directories(device_.Fs() / "Temp");
    Events events = Converse(
        "send:25:command=200:path=%25ZDADIR%25%5Cz.txt:block=0:hexdata=7a,expect:25,"
        "send:25:command=200:path=%25APPDATA%25%5Ca.txt:block=0:hexdata=61,expect:25,"
        "send:25:command=200:path=%25tmp%25%5Cdata%5Ct.txt:block=0:hexdata=74,expect:25,hold:1");
    EXPECT_EQ(FramesOf(events, 25).size(), 3u);
    EXPECT_EQ(Contents(device_.Fs() / "IPSM" / "z.txt"), "z");
    EXPECT_EQ(Contents(device_.Fs() / "Temp" / "a.txt"), "a");
    EXPECT_EQ(Contents(device_.Fs() / "data" / "t.txt"), "t");
    EXPECT_TRUE(platform_testing::LoggedPart("found ZDADIR"));
    EXPECT_TRUE(platform_testing::LoggedPart("found APPDATA"));
}

} // namespace
