// An agent install cut short by a kill, as a power cut would: the device is
// killed at chosen writes of the agent's install against the test server's
// enrolment scenario, each restart goes on with the enrolment and installs
// the package again, and the last one ends with the agent whole and then
// counted as installed.
#include "tests/agent_key.h"
#include "tests/bootstrap_device.h"
#include "tests/enrolment_server.h"
#include "tests/log_lines.h"
#include "tests/program_runner.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using ce::testing::FreshDevice;
using namespace e2e;

namespace {

namespace fs = std::filesystem;

constexpr char kKillVariable[] = "TAGSTAGE_KILL_AT_WRITE";
// 20 blocks of the package format's 64000 bytes.
constexpr std::uintmax_t kAgentSize = 20 * 64000;
constexpr int kKilled = -999;

// The program's run killed at the n-th write of a file whose device path
// ends with tail (of those whose bytes hold text, when it is given); the
// exit code (kKilled when the kill came).
int RunKilledAt(const std::string& tail, int n, const std::string& text) {
    std::string point = std::to_string(n) + ":" + tail;
    if (!text.empty()) point += ":" + text;
    ::setenv(kKillVariable, point.c_str(), 1);
    Program run({});
    ::unsetenv(kKillVariable);
    if (!run.Started()) return -1;
    return run.Wait(std::chrono::seconds(240));
}

bool InstallRecordPresent() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                     u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Script\\Install", 0, KEY_READ,
                     &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// zda.ini's [ExecList] names the package (the file in UTF-16 or not).
bool ExecListHolds(const std::string& package) {
    std::string bytes = ReadHostFile(DeviceFs() / "IPSM" / "zda.ini");
    std::string text;
    bool wide = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    for (size_t i = wide ? 2 : 0; i < bytes.size(); i += wide ? 2 : 1)
        text += bytes[i];
    size_t list = text.find("[ExecList]");
    if (list == std::string::npos) return false;
    return text.substr(list, text.find("\n[", list + 1) - list).find(package) != std::string::npos;
}

struct KillPoint {
    const char* what;
    const char* tail;
    int write;
    const char* text;  // counted are the writes that hold it ("": all)
    bool fileCutShort; // the agent's file is left short of its size
    bool scriptsRun;   // its scripts ran and [ExecList] holds it
};

// In the order the install reaches them. The install-status log is saved
// whole for each entry and whenever the server acknowledges a report, so
// its save is picked by the agent's line, not by a count.
const KillPoint kKillPoints[] = {
    {"before the agent's extraction: its first script extracted", "\\ZdaInfo\\FWAgent\\prei.cmd", 1,
     "", false, false},
    {"during the extraction: the agent's file at its 16th block", "\\agent.bin", 16, "", true,
     false},
    {"after the extraction, before its key is set: the file list written",
     "\\ZdaInfo\\FWAgent\\info.ini", 1, "", false, false},
    {"after its scripts and the installed list: its install-status entry",
     "\\Remote Tidewarden.log~", 1, "Pck=FWAgent", false, true},
};

TEST(InterruptedInstallTest, EachRestartInstallsTheAgentAgainUntilOneFinishes) {
    FreshDevice device("100");
    EnrolmentServer server(device.Root() / "ds", {"--agent-size", std::to_string(kAgentSize)});
    ASSERT_TRUE(server.Started()) << server.Errors();
    ASSERT_EQ(std::system((std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev init '" +
                           device.Root().string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    PlaceBootstrapFile("[Connection]\r\nDeploySvr1=" + server.Address() +
                       "\r\n[Comm]\r\nBroadcast=0\r\n[Device]\r\nDeviceClass=Demo\r\n"
                       "[Info]\r\nSiteName=Demo site\r\nMethod=87\r\n");
    EnableDebugLog();
    fs::path linkstarter = device.Fs() / "Windows" / "Startup" / "Linkstarter.exe";
    fs::path agentBin = device.Fs() / "Program Files" / "Fleetwarden" / "agent.bin";

    // Each run after the first reaches its kill point only when the one
    // before did not count the cut-short install as the installed agent.
    for (const KillPoint& point : kKillPoints) {
        SCOPED_TRACE(point.what);
        ASSERT_EQ(RunKilledAt(point.tail, point.write, point.text), kKilled) << server.Errors();
        EXPECT_TRUE(InstallRecordPresent());
        if (point.fileCutShort) {
            EXPECT_TRUE(fs::exists(linkstarter));
            EXPECT_LT(fs::file_size(agentBin), kAgentSize);
        }
        if (point.scriptsRun) {
            EXPECT_EQ(AgentKeyValue(u"Version"), "2.5");
            EXPECT_TRUE(ExecListHolds("FWAgent"));
        }
    }
    EXPECT_EQ(ce::JournalRead().find("Agent was already installed."), std::string::npos);

    {
        Program finish({});
        ASSERT_TRUE(finish.Started());
        EXPECT_EQ(finish.Wait(std::chrono::seconds(240)), 0) << server.Errors();
    }
    EXPECT_FALSE(InstallRecordPresent());
    // The server heard of the agent's install, with success.
    std::string reports;
    for (const dsserver_test::Event& r : dsserver_test::FramesOf(server.Read(), 26))
        reports += r.Get("lines") + "\n";
    size_t agent = reports.rfind("Pck=FWAgent");
    ASSERT_NE(agent, std::string::npos) << reports;
    size_t line = reports.rfind('"', agent);
    EXPECT_NE(reports.substr(line, agent - line).find("Status=0"), std::string::npos) << reports;
    EXPECT_EQ(fs::file_size(agentBin), kAgentSize);
    EXPECT_EQ(AgentKeyValue(u"Version"), "2.5");
    std::vector<LogLine> lines = ReadLog(device);
    EXPECT_EQ(LinesWith(lines, "Agent was installed, starting to quit...").size(), 1u);
    EXPECT_GE(LinesWith(lines, "An install did not finish").size(), 1u);

    Program again({});
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_NE(ce::JournalRead().find("Agent was already installed."), std::string::npos);
}

} // namespace
