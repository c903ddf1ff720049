// The conversation with the test server on a fresh device, on a fast clock:
// the pump and its handlers, acknowledgements, install reports and the log
// upload.
#include "enrol/install/install_log.h"
#include "enrol/conversation/log_upload.h"
#include "enrol/install/sync_controller.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/ini_cache.h"
#include "platform/device/device_id.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/child_process.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "tools/testing/ds_test_server.h"
#include "enrol/testing/config_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using platform_testing::Logged;

namespace {

using namespace enrol_testing;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The build's resource libraries in the device's Windows folder.
void InstallResourceLibraries(const ce::testing::FreshDevice& device) {
    std::filesystem::path windows = device.Fs() / "Windows";
    std::filesystem::create_directories(windows);
    for (const char* rel : {"brand/TSResBrand.dll", "tools/tsres/TSRes0409.dll"}) {
        std::filesystem::path built = std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / rel;
        std::filesystem::copy_file(built, windows / built.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// Another program of the product queues log items while holding the
// queue's lock, as the product's other processes do.
int QueueLogItemsJob() {
    HANDLE mutex = CreateMutex(nullptr, FALSE, u"$bexa.logmgr");
    if (!mutex || WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 2;
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::vector<std::u16string> lines = {u"Nid=21;Text=from the kiosk",
                                               u"Nid=22;Text=second"};
    DWORD items = DWORD(lines.size());
    RegSetValueEx(key, u"Items", 0, REG_DWORD, reinterpret_cast<BYTE*>(&items), 4);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::u16string name = u"Line" + Wide(std::to_string(i + 1));
        RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(lines[i].c_str()),
                      DWORD((lines[i].size() + 1) * 2));
    }
    RegCloseKey(key);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
const bool g_queueJob = ce::testing::RegisterChildJob("queue-log-items", QueueLogItemsJob);

class ConversationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        g_bLogDebug = TRUE;
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        Set(u"Comm", u"Broadcast", "0");
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
        g_pSessionState = &context_.state;
        g_pSyncController = controller_.get();
    }
    void TearDown() override {
        g_pSessionState = nullptr;
        g_pSyncController = nullptr;
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        g_bLogDebug = FALSE;
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }
    bool ConnectTo(const TestServer& server) {
        controller_->CloseConnection();
        Set(u"Connection", u"DeploySvr1", server.Address());
        BOOL had = FALSE;
        return controller_->ConnectServerList(0, &had, &context_.state);
    }
    int HandleNext() {
        std::unique_ptr<DSMsg> msg(controller_->Connection().ReceiveMsg(30));
        return msg ? controller_->ProcessMessage(*msg) : -100;
    }
    int Ack(int code) {
        ResultMsg ack;
        ack.m_nCode = code;
        ack.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        return controller_->OnAck(ack);
    }
    std::filesystem::path LogFile() const {
        return device_.Fs() / "IPSM" / "Remote Tidewarden.log";
    }

    // Pulses and the 60-second waits pass 100 times faster.
    ce::testing::FreshDevice device_{"100"};
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(ConversationTest, ThePumpAnswersUntilTheServerFallsSilent) {
    TestServer server({"expect:22,send:22,expect:22,send:23:config=Pulse=20000,send:26,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    ASSERT_TRUE(controller_->SendDeviceInfo());
    // A 26 from the server is no message the device takes.
    EXPECT_EQ(controller_->PumpMessages(), 1);
    EXPECT_TRUE(Logged("ERROR: SCC: Unrecognized message 26"));
    EXPECT_EQ(controller_->Pulse(), 20000u);
    Events frames = FramesOf(server.Read(), 22);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Int("flags") & 3, 0);
    EXPECT_EQ(frames[1].Int("flags") & 3, 1);
    EXPECT_EQ(frames[1].Get("s.ID"), ce::Utf16ToUtf8(controller_->DeviceID().str()));

    // Silence: the pump ends with 2 after Pulse + 10 seconds.
    TestServer silent({"expect:22,hold"});
    ASSERT_TRUE(silent.Started()) << silent.Errors();
    ASSERT_TRUE(ConnectTo(silent));
    ASSERT_TRUE(controller_->SendDeviceInfo());
    EXPECT_EQ(controller_->PumpMessages(), 2);
    EXPECT_TRUE(Logged("DEBUG: Message loop is exiting (result 0x00000002)."));
}

TEST_F(ConversationTest, AcknowledgementsThatTheDeviceSurvives) {
    // 101: a new ID, and the old one as DUPID in the next 22 asked for.
    std::u16string old = controller_->DeviceID().str();
    EXPECT_EQ(Ack(101), 101);
    EXPECT_NE(controller_->DeviceID().str(), old);
    CDeviceID stored;
    stored.Load();
    EXPECT_EQ(std::u16string(stored.DeviceID), controller_->DeviceID().str());
    for (const std::u16string& dup : {old, std::u16string()}) {
        DeviceInfoMsg request;
        request.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        controller_->OnDeviceInfoRequest(request);
        EXPECT_EQ(request.m_snapshot.m_strDUPID.str(), dup);
    }

    // 106: the retry delay, read as the server selection reads it.
    for (auto [stored106, wait] : {std::pair{"30", 30000u}, std::pair{"45000", 45000u}}) {
        Set(u"Comm", u"RetryDelay", stored106);
        EXPECT_EQ(Ack(106), 106);
        EXPECT_EQ(controller_->IdleWait(), wait);
    }
    EXPECT_EQ(Ack(109), 0);
    EXPECT_EQ(Ack(150), 150);
    EXPECT_TRUE(Logged("ERROR: SCC::OnAckError: 150"));

    CString temp;
    CSyncConnectionController::MakeTempDeviceID(temp);
    EXPECT_TRUE(std::regex_match(ce::Utf16ToUtf8(temp.str()),
                                 std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-464C-"
                                            "45455457444E\\}")))
        << ce::Utf16ToUtf8(temp.str());
}

TEST_F(ConversationTest, Code108RemovesTheLiveEntryAndMovesTheLaterOnesDown) {
    TestServer server({"hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    for (LPCWSTR section : {u"Connection", u"ConnBak"}) {
        SCOPED_TRACE(ce::Utf16ToUtf8(section));
        bool backup = section == std::u16string(u"ConnBak");
        CBexaConfig::DeleteSection(u"Connection");
        CBexaConfig::DeleteSection(u"ConnBak");
        Set(section, u"DeploySvr1", "127.0.0.1:9");
        Set(section, u"DeploySvr2", server.Address());
        Set(section, u"DeploySvr3", "three");
        Set(section, u"DeploySvr4", "four");
        Set(u"Comm", u"PDSRetry", "1");
        if (backup) Set(u"Connection", u"PDS1_1", "127.0.0.1:9"); // primary fails
        controller_->CloseConnection();
        // Unanswered entries fail fast; the live one is DeploySvr2.
        while (!controller_->ConnectToDS()) {
        }
        ASSERT_EQ(controller_->LiveEntry(), 1);
        Set(u"Comm", u"Broadcast", "1");
        EXPECT_EQ(Ack(108), 108);
        Set(u"Comm", u"Broadcast", "0");
        EXPECT_EQ(Get(section, u"DeploySvr1"), "127.0.0.1:9");
        EXPECT_EQ(Get(section, u"DeploySvr2"), "three");
        EXPECT_EQ(Get(section, u"DeploySvr3"), "four");
        EXPECT_EQ(Get(section, u"DeploySvr4"), "");
        std::ifstream in(device_.Fs() / "IPSM" / "zda.ini");
        std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(ini.find("DeploySvr4="), std::string::npos);
        EXPECT_NE(ini.find("DeploySvr3=four"), std::string::npos);
        EXPECT_TRUE(Logged("ERROR: SCC: Bad site name, delete server DeploySvr2"));
    }
}

TEST_F(ConversationTest, FatalCodesShowTheirTextAndEndWithMinusOne) {
    // Code 108 with Broadcast off shows the language library's text 101.
    InstallResourceLibraries(device_);
    struct Case {
        int code;
        const char* text;
    };
    for (Case c : {Case{102, "No matching Add Devices Rule"}, Case{103, "Invalid version"},
                   Case{107, "The server cannot take this device now"},
                   Case{112, "No matching Agent ID found"}, Case{113, "Unknown device type"},
                   Case{108, "The server does not know this site name. Check the site setting."}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EXIT(Ack(c.code), ::testing::ExitedWithCode(255), "");
        std::string line = std::string("MessageBox \"Error\" \"") + c.text + "\" flags=0x00010000";
        EXPECT_NE(ce::JournalRead().find(line), std::string::npos) << line;
    }
}

TEST_F(ConversationTest, InstallReportsCarryTheUnsentLinesUntilAcknowledged) {
    CLogMgrDevice log;
    log.AddEntry(u"Scanner", u"P-1", u"", 0, nullptr);
    log.AddEntry(u"Keyboard", u"P-2", u"", 9, u"reboot needed");

    // No acknowledgement within 60 seconds: the lines stay unsent.
    {
        TestServer server({"expect:26,hold"});
        ASSERT_TRUE(server.Started()) << server.Errors();
        ASSERT_TRUE(ConnectTo(server));
        EXPECT_EQ(controller_->SendInstallReport(TRUE), 2);
    }
    log.AddEntry(u"Printer", u"P-3", u"", 0, nullptr);
    TestServer server({"expect:26,send:21:code=0,expect:26,send:21:code=0,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(controller_->SendInstallReport(TRUE), 0);
    auto reports = FramesOf(server.Read(), 26);
    ASSERT_EQ(reports.size(), 1u);
    std::string lines = reports[0].Get("lines");
    EXPECT_EQ(Count(lines, "PkgId=P-"), 3u) << lines;
    EXPECT_NE(lines.find("Status=9;Msg=reboot needed;Pck=Keyboard"), std::string::npos) << lines;
    EXPECT_TRUE(std::regex_search(lines, std::regex("Date=\\d{4}/\\d{2}/\\d{2};Time=(0\\d|1[0-2]):"
                                                    "\\d{2}:\\d{2};Cmd=;PkgId=P-1;Status=0;"
                                                    "Pck=Scanner")))
        << lines;
    EXPECT_EQ(reports[0].Get("f.id"), ce::Utf16ToUtf8(controller_->DeviceID().str()));
    // All sent and acknowledged: the log goes.
    EXPECT_FALSE(std::filesystem::exists(LogFile()));

    // A log whose Next passed Items is sent from its first line.
    CLogMgrDevice again;
    again.AddEntry(u"A", u"P-7", u"", 0, nullptr);
    Ini::Set(u"General", u"Next", u"5", again.m_sLogFile);
    EXPECT_EQ(controller_->SendInstallReport(TRUE), 0);
    reports = FramesOf(server.Read(), 26);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Count(reports[1].Get("lines"), "PkgId=P-7"), 1u);
}

TEST_F(ConversationTest, LinesAddedWhileAReportWaitsStayForTheNext) {
    CLogMgrDevice log;
    log.AddEntry(u"Scanner", u"P-1", u"", 0, nullptr);
    TestServer server({"expect:26,send:21:code=0,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(controller_->SendInstallReport(FALSE), 0);
    // While the report waits, a package list is refused.
    DataMsg packages;
    EXPECT_EQ(controller_->OnPackageList(packages), 1);
    EXPECT_TRUE(Logged("ERROR: Failed waiting ACK"));
    log.AddEntry(u"Printer", u"P-2", u"", 0, nullptr);
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(std::filesystem::exists(LogFile()));
    MB data;
    int sent = 0;
    EXPECT_EQ(log.LoadLog(data, &sent), 2);
    EXPECT_EQ(sent, 2);
    CString line;
    ASSERT_TRUE(data.PopString(line));
    EXPECT_NE(line.str().find(u"PkgId=P-2"), std::u16string::npos);
    EXPECT_EQ(data.Unread(), 0);
}

TEST_F(ConversationTest, ATextMessageOpensATimedBoxWhileThePumpGoesOn) {
    ce::ProfileSet("MessageBox", "Quillfern Remote Tidewarden", "IDOK after 1");
    TestServer server({"send:27:style=65600:timeout=0:text=Hello:@flags=2,"
                       "send:27:style=64:timeout=5:text=Counting:@flags=2,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_EQ(HandleNext(), 0);
    EXPECT_TRUE(Eventually([] { return Count(ce::JournalRead(), "MessageBox \"Quillfern") == 2; }));
    std::string journal = ce::JournalRead();
    // 0x10040 already holds the foreground bit: or-ed, not added.
    EXPECT_NE(journal.find("\"Hello\" flags=0x00050040 answer"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"Counting\" flags=0x00050040 seconds="), std::string::npos) << journal;
}

TEST_F(ConversationTest, AFolderIsListedInBatchesWithoutTheTransferTemporaries) {
    std::filesystem::path data = device_.Fs() / "data";
    std::filesystem::create_directories(data);
    for (int i = 0; i < 450; ++i)
        std::ofstream(data / ("file" + std::to_string(i) + ".txt")) << i;
    for (const char* skipped : {"part.mrx.tmp", "PART2.MTX.TMP"})
        std::ofstream(data / skipped) << "x";
    std::ofstream(data / "a.tmp") << "short names stay";
    TestServer server({"send:31:mode=0:folder=%5Cdata,expect:31,send:31:mode=0:folder=%5Cdata,"
                       "expect:31,send:31:mode=0:folder=%5Cdata,expect:31,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    EXPECT_EQ(HandleNext(), 0);
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 31).size() == 3; }));
    auto batches = FramesOf(server.Read(), 31);
    ASSERT_EQ(batches.size(), 3u);
    std::vector<size_t> sizes;
    for (const Event& b : batches)
        sizes.push_back(Count(b.Get("f.entries"), "\"name\""));
    EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 51}));
    EXPECT_EQ(batches[0].Int("f.mode"), 0);
    EXPECT_EQ(batches[2].Int("f.mode"), 1);
    std::string all;
    for (const Event& b : batches)
        all += b.Get("f.entries");
    EXPECT_EQ(all.find("mrx"), std::string::npos);
    EXPECT_EQ(all.find("MTX"), std::string::npos);
    EXPECT_NE(all.find("a.tmp"), std::string::npos);
}

TEST_F(ConversationTest, FileInformationIsFoundOrMarkedMissingAndHugeListsAreRefused) {
    std::filesystem::create_directories(device_.Fs() / "data");
    std::ofstream(device_.Fs() / "data" / "here.txt") << "12345";
    FileListMsg msg;
    msg.m_nMode = 2;
    msg.m_strFolder = u"\\data";
    for (const char16_t* name : {u"here.txt", u"gone.txt"}) {
        DSFindRecord r{};
        wcscpy(r.cFileName, name);
        msg.AddEntry(r);
    }
    controller_->OnDirList(msg);
    EXPECT_EQ(msg.m_entries[0].nFileSizeLow, 5u);
    EXPECT_EQ(msg.m_entries[1].dwFileAttributes, INVALID_FILE_ATTRIBUTES);

    // A request of 20000 names: only a bounded number is held, and refused.
    MB body;
    body.PushInt(2);
    body.PushString(u"\\data");
    for (int i = 0; i < 8; ++i)
        body.Append(BYTE(0));
    body.PushInt(20000);
    for (int i = 0; i < 20000; ++i)
        body.PushString(u"n");
    FileListMsg huge;
    ASSERT_TRUE(huge.Read(body, false));
    EXPECT_TRUE(huge.m_bTooMany);
    EXPECT_EQ(huge.m_entries.size(), size_t(FileListMsg::kMaxEntries));
    controller_->OnDirList(huge);
    EXPECT_TRUE(huge.m_entries.empty());
    EXPECT_EQ(huge.m_hdr.bError, kDirListTooLarge);
}

TEST_F(ConversationTest, APackageListBecomesMasterIniAndFileInformationIsApplied) {
    DataMsg list;
    list.m_nCount = 2;
    list.m_data.PushString(u"first.pcg");
    list.m_data.PushString(u"zweite.pcg");
    EXPECT_EQ(controller_->OnPackageList(list), 0);
    std::ifstream in(device_.Fs() / "temp" / "master.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string expected = std::u16string(1, u'\xFEFF') + u"first.pcg\r\nzweite.pcg\r\n";
    EXPECT_EQ(bytes,
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));

    std::filesystem::create_directories(device_.Fs() / "data");
    std::ofstream(device_.Fs() / "data" / "f.txt") << "x";
    std::ofstream(device_.Fs() / "temp" / "p.pcg.tmp") << "x";
    struct Case {
        const char16_t* name;
        LONG flags;
        const char16_t* target;
    };
    for (Case c : {Case{u"%tmp%\\data\\f.txt", 0x100, u"\\data\\f.txt"},
                   Case{u"p.pcg", 0x1100, u"\\temp\\p.pcg.tmp"}}) {
        FileInfoMsg info;
        info.m_strFileName = c.name;
        info.m_nFlags = c.flags;
        info.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        info.m_find.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
        info.m_find.ftLastWriteTime = {0x12345678, 0x01D00000};
        EXPECT_EQ(controller_->OnPackageInfo(info), 0);
        WIN32_FIND_DATA found{};
        HANDLE h = FindFirstFile(c.target, &found);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ce::Utf16ToUtf8(c.target);
        FindClose(h);
        EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(found.ftLastWriteTime.dwHighDateTime, 0x01D00000u);
    }
}

TEST_F(ConversationTest, AServerGivenIdInUseIsEmptiedForTheNextRegistration) {
    DeviceConfigMsg config;
    config.m_list.Parse(u"DeviceID=SRV-9");
    config.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
    EXPECT_EQ(controller_->OnConfig(config), 0);
    EXPECT_EQ(Ack(101), 101);
    EXPECT_TRUE(controller_->DeviceID().IsEmpty());
    EXPECT_TRUE(Logged("ERROR: Duplicate Device ID error old id(SRV-9)"));
    CDeviceID stored;
    stored.Load();
    EXPECT_EQ(stored.DeviceID[0], 0);
}

TEST_F(ConversationTest, Message100GoesToTheMainFrameWindowWhenThereIsOne) {
    UiRequestMsg msg;
    EXPECT_EQ(controller_->OnUiRequest(msg), 0);
    EXPECT_EQ(ce::JournalRead().find("PostMessage"), std::string::npos);
    ce::ProfileSet("Windows", "Window1", "BEXA:MAINFRAME:WINDOW|");
    EXPECT_EQ(controller_->OnUiRequest(msg), 0);
    std::string journal = ce::JournalRead();
    const std::string posted = "PostMessage \"BEXA:MAINFRAME:WINDOW\" \"\" 1030 0 ";
    size_t at = journal.find(posted);
    ASSERT_NE(at, std::string::npos) << journal;
    // The test stands in for the receiver, which owns the copy.
    auto* copy = reinterpret_cast<UiRequestMsg*>(
        std::stoull(journal.substr(at + posted.size()), nullptr, 0));
    EXPECT_EQ(copy->Type(), 100);
    delete copy;
}

TEST(InstallerCommandTest, TheCabInstallerIsFoundAnywhereInAnyCase) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
        bool installer;
    };
    for (Case c : {Case{u"\\windows\\wceload.exe /nodelete \\a.cab",
                        u"\\windows\\wceload.exe /nodelete /noui \\a.cab", true},
                   Case{u"WCELOAD.EXE /NODELETE x.cab", u"WCELOAD.EXE /nodelete /noui x.cab", true},
                   Case{u"wmsetup.exe /noui /nodelete", u"wmsetup.exe /noui /nodelete", true},
                   Case{u"notepad.exe /nodelete", u"notepad.exe /nodelete", false}}) {
        CString command = c.in;
        EXPECT_EQ(PrepareInstallerCommand(command), c.installer);
        EXPECT_EQ(command.str(), c.out);
    }
}

TEST_F(ConversationTest, QueuedLogItemsGoOutOnASecondConnectionEachAcknowledged) {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    auto writeQueue = [&](const std::vector<std::u16string>& lines) {
        HKEY key = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr);
        DWORD items = DWORD(lines.size());
        RegSetValueEx(key, u"Items", 0, REG_DWORD, reinterpret_cast<BYTE*>(&items), 4);
        for (size_t i = 0; i < lines.size(); ++i) {
            std::u16string name = u"Line" + Wide(std::to_string(i + 1));
            RegSetValueEx(key, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(lines[i].c_str()),
                          DWORD((lines[i].size() + 1) * 2));
        }
        RegCloseKey(key);
    };
    auto queued = [&] {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD items = 0, size = 4;
        LONG err = RegQueryValueEx(key, u"Items", nullptr, nullptr, reinterpret_cast<BYTE*>(&items),
                                   &size);
        RegCloseKey(key);
        return err == ERROR_SUCCESS && items > 0;
    };
    writeQueue({u"Nid=7;Level=2;Text=disk low", u"Level=1;Text=no id", u"Nid=9;Text=last"});
    // The second connection fails: the items stay.
    {
        TestServer live({"hold", "close"});
        ASSERT_TRUE(live.Started()) << live.Errors();
        ASSERT_TRUE(ConnectTo(live));
        controller_->UploadLogQueue();
        EXPECT_TRUE(queued());
    }
    platform_testing::log_capture::Clear();
    TestServer server({"hold", "acks"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    controller_->UploadLogQueue();
    auto items = FramesOf(server.Read(), 32);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Int("conn"), 1);
    EXPECT_EQ(items[0].Int("f.value"), 7);
    EXPECT_EQ(items[0].Get("f.list"), "Level=2;Text=disk low");
    EXPECT_EQ(items[1].Int("f.value"), 9);
    EXPECT_EQ(items[0].Get("f.text"), ce::Utf16ToUtf8(controller_->DeviceID().str()));
    EXPECT_FALSE(Logged("ERROR: SCC: Log upload failed; the items stay queued"));
    EXPECT_FALSE(queued());

    IdListMsg msg;
    EXPECT_FALSE(MakeLogItemMessage(u"Level=1", msg));
    EXPECT_TRUE(MakeLogItemMessage(u"nid=12;A=b", msg));
    EXPECT_EQ(msg.m_nValue, 12);
}

TEST_F(ConversationTest, TheLogUploadSpeaksTlsWhenTheLiveConnectionDoes) {
    ce::testing::TestPki pki;
    std::filesystem::create_directories(device_.Fs() / "Windows");
    Set(u"Comm", u"TLS", "1");
    std::string hex;
    for (std::uint8_t b : pki.Der("root")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    Set(u"Comm", u"RootCA_Cert", hex);
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    DWORD items = 1;
    RegSetValueEx(key, u"Items", 0, REG_DWORD, reinterpret_cast<BYTE*>(&items), 4);
    const std::u16string line = u"Nid=3;Text=over tls";
    RegSetValueEx(key, u"Line1", 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                  DWORD((line.size() + 1) * 2));
    RegCloseKey(key);
    TestServer server({"hold", "acks"}, pki.Path("server.pem").string(),
                      pki.Path("server.key").string());
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    controller_->UploadLogQueue();
    auto items32 = FramesOf(server.Read(), 32);
    ASSERT_EQ(items32.size(), 1u);
    EXPECT_EQ(items32[0].Int("conn"), 1);
    auto accepts = FramesOf(server.Read(), -1, "accept");
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[1].Get("tls"), "true");
}

TEST_F(ConversationTest, ItemsQueuedByAnotherProcessReachTheServer) {
    ce::testing::ChildProcess writer("queue-log-items");
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.Wait(), 0);
    TestServer server({"hold", "acks"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_TRUE(ConnectTo(server));
    controller_->UploadLogQueue();
    auto items = FramesOf(server.Read(), 32);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Int("f.value"), 21);
    EXPECT_EQ(items[0].Get("f.list"), "Text=from the kiosk");
    EXPECT_EQ(items[1].Int("f.value"), 22);
    // Both committed: the queue is gone.
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    HKEY key = nullptr;
    DWORD items32 = 0, size = 4;
    LONG err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (err == ERROR_SUCCESS) {
        err = RegQueryValueEx(key, u"Items", nullptr, nullptr, reinterpret_cast<BYTE*>(&items32),
                              &size);
        RegCloseKey(key);
    }
    EXPECT_TRUE(err != ERROR_SUCCESS || items32 == 0);
}

TEST_F(ConversationTest, ANewIdThatCannotBeMadeOrRepeatsBecomesATemporaryOne) {
    // The wireless or primary adapter's address goes into the temporary ID.
    ce::ProfileSet("Adapter1", "Name", "ETH1");
    ce::ProfileSet("Adapter1", "Index", "9");
    ce::ProfileSet("Adapter1", "Mac", "00:0A:0B:0C:0D:0E");
    ce::ProfileSet("Adapter1", "Ip", "192.168.1.10");
    ce::ProfileSet("Adapters", "Count", "1");
    const std::regex temporary("\\{[0-9A-F]{8}-0A01-A8C0-464C-45455457444E\\}");
    struct Case {
        const char* what;
        const char* uuid; // the HAL's UUID; empty: no hardware source answers
        const char* logged;
    };
    for (Case c : {Case{"generation fails", "",
                        "DEBUG: Duplicate Device ID ReGenerateID fail, using temp ID."},
                   Case{"generation repeats", "00112233445566778899AABBCCDDEEFF",
                        "ERROR: Duplicate Device ID ReGenerateID is same as old one, using temp "
                        "ID."}}) {
        SCOPED_TRACE(c.what);
        platform_testing::log_capture::Clear();
        ce::ProfileSet("Device", "HalUuid", c.uuid);
        ce::ProfileSet("Device", "HalDeviceId", std::string(32, '0'));
        if (*c.uuid) {
            // The first conflict takes the HAL's ID; the second makes the same.
            EXPECT_EQ(Ack(101), 101);
            EXPECT_FALSE(
                std::regex_match(ce::Utf16ToUtf8(controller_->DeviceID().str()), temporary));
        }
        std::u16string old = controller_->DeviceID().str();
        EXPECT_EQ(Ack(101), 101);
        std::string id = ce::Utf16ToUtf8(controller_->DeviceID().str());
        EXPECT_TRUE(std::regex_match(id, temporary)) << id;
        EXPECT_TRUE(Logged(c.logged));
        CDeviceID stored;
        stored.Load();
        EXPECT_EQ(ce::Utf16ToUtf8(stored.DeviceID), id);
        DeviceInfoMsg request;
        request.m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        controller_->OnDeviceInfoRequest(request);
        EXPECT_EQ(request.m_snapshot.m_strDUPID.str(), old);
        EXPECT_EQ(request.m_snapshot.m_strID.str(), controller_->DeviceID().str());
    }
}

} // namespace
