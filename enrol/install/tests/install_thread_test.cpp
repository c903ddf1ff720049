// The install thread beside the message pump: a package list that arrives
// while it works, and the agent's files appearing while its package is still
// being installed.
#include "enrol/install/install_log.h"
#include "enrol/install/sync_controller.h"

#include "platform/agent_ini_path.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/child_process.h"
#include "ce/testing/fresh_device.h"
#include "tools/testing/ds_test_server.h"
#include "enrol/testing/config_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using enrol_testing::Set;

namespace {

namespace fs = std::filesystem;

void WriteMaster(const fs::path& file, const std::u16string& lines) {
    std::u16string text = u"\xFEFF[Packages]\r\n" + lines;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The agent's package: its files and key appear and the install tells the
// server so; the agent counts as installed only once its install has ended,
// and the pump ends only after that install's report.
class AgentInstall : public CSyncConnectionController {
  public:
    using CSyncConnectionController::CSyncConnectionController;
    int InstallPackage(LPCWSTR, int, CPackageRecord* record) override {
        CreateDirectory(u"\\Windows", nullptr);
        CreateDirectory(u"\\Windows\\Startup", nullptr);
        std::ofstream(fs::path(getenv("TAGSTAGE_DEVICE_ROOT")) / "fs" / "Windows" / "Startup" /
                      "Linkstarter.exe")
            << "agent";
        HKEY key = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent", 0,
                       nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
        ResultMsg ready;
        Connection().SendMsg(ready);
        record->kind = kRecordPackage;
        CopyRecordText(record->name, u"Agent");
        return 0;
    }
};

// In a child: the pump with master.ini naming the agent's package, against
// the server at the address given; the pump ends the process.
int PumpWithAgentInstallJob() {
    g_bootstrapSettings.ZdaDir = u"\\IPSM";
    g_bootstrapSettings.Loaded = 1;
    wcscpy(g_szAgentIniPath, u"\\IPSM\\zda.ini");
    platform_testing::log_capture::Clear();
    SessionContext context;
    context.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&context.state.lock);
    AgentInstall controller(&context, u"FW Device Agent");
    g_pSessionState = &context.state;
    g_pSyncController = &controller;
    WriteMaster(fs::path(getenv("TAGSTAGE_DEVICE_ROOT")) / "fs" / "temp" / "master.ini",
                u"Pck1=Agent;Ver=1.0;PkgId=8\r\n");
    CBexaConfig::WriteProfileString(u"Comm", u"Broadcast", u"0");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1",
                                    enrol_testing::Wide(ce::testing::ChildCommand().at(1)).c_str());
    BOOL had = FALSE;
    if (!controller.ConnectServerList(0, &had, &context.state)) return 3;
    controller.PumpMessages();
    return 4;
}
const bool g_pumpJob = ce::testing::RegisterChildJob("pump-agent-install", PumpWithAgentInstallJob);

class InstallThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::UseAgentFolder(device_);
        platform_testing::log_capture::Clear();
        context_.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        InitializeCriticalSection(&context_.state.lock);
        controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
    }
    void TearDown() override {
        controller_.reset();
        CloseHandle(context_.state.stopEvent);
        DeleteCriticalSection(&context_.state.lock);
        platform_testing::log_capture::Stop();
        platform_testing::ForgetAgentFolder();
    }

    ce::testing::FreshDevice device_;
    SessionContext context_;
    std::unique_ptr<CSyncConnectionController> controller_;
};

TEST_F(InstallThreadTest, APackageListIsRefusedUntilTheInstallThreadHasEnded) {
    fs::path master = device_.Fs() / "temp" / "master.ini";
    WriteMaster(master, u"Pck1=Lib;Ver=3.1;Cmd=A\r\n");
    std::string before = Contents(master);
    // Another install of the product holds the install mutex: the thread waits.
    HANDLE mutex = CreateMutex(nullptr, TRUE, u"BEXA.FW.SYNC.INSTALL");
    ASSERT_TRUE(controller_->StartPackageInstall());
    EXPECT_TRUE(controller_->InstallRunning());
    DataMsg list;
    list.m_data.PushString(u"[Packages]");
    list.m_data.PushString(u"Pck1=Other;Ver=1");
    EXPECT_EQ(controller_->OnPackageList(list), 1);
    EXPECT_EQ(Contents(master), before);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    controller_->WaitForInstallThreads();
    EXPECT_FALSE(controller_->InstallRunning());
    EXPECT_FALSE(fs::exists(master));
    EXPECT_NE(controller_->Packages().Find(u"Lib", u""), nullptr);
    // Once it has ended, the list is taken.
    EXPECT_EQ(controller_->OnPackageList(list), 0);
    EXPECT_TRUE(fs::exists(master));
}

TEST_F(InstallThreadTest, TheTempFolderLiesInTheInstallFolder) {
    controller_.reset();
    ASSERT_TRUE(RegWriteAppString(u"InstallDir", u"\\Program Files\\Agent"));
    fs::create_directories(device_.Fs() / "Program Files" / "Agent");
    controller_ = std::make_unique<CSyncConnectionController>(&context_, u"FW Device Agent");
    fs::path master = device_.Fs() / "Program Files" / "Agent" / "temp" / "master.ini";
    WriteMaster(master, u"Pck1=Lib;Ver=3.1;Cmd=A\r\n");
    ASSERT_TRUE(controller_->StartPackageInstall());
    controller_->WaitForInstallThreads();
    EXPECT_FALSE(fs::exists(master));
    EXPECT_NE(controller_->Packages().Find(u"Lib", u""), nullptr);
}

TEST_F(InstallThreadTest, ThePumpEndsOnlyAfterTheInstallThatPlacedTheAgentIsReported) {
    TestServer server({"send:25:command=65737:path=x:block=0,expect:21,send:21:code=0,expect:26,"
                       "send:21:code=0,acks:26"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ce::testing::ChildProcess child("pump-agent-install", {server.Address()});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    // The entry's report, and the thread's own once it is done.
    auto reports = FramesOf(server.Read(), 26);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].Get("lines").find("PkgId=8;Status=0;Pck=Agent"), std::string::npos)
        << reports[0].Get("lines");
}

} // namespace
