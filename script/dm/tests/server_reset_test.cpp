// The reset after DM 23 and 24, the server serving on when the reset does
// not happen, and the script state the host keeps.
#include "ce/testing/child_process.h"
#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/reg.h"
#include "platform/testing/device_log.h"
#include "platform/testing/log_capture.h"
#include "script/dm/testing/script_host.h"
#include "script/stream/server_flag.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Ask;
using dm_testing::TestHost;

namespace {

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The child's job: a host that receives one reset request ("23" or "24").
int ResetJob() {
    TestHost host(&dm_testing::RunEntryPoints());
    if (Ask(host.Session(), 3).result != 0) return 1;
    int code = std::stoi(ce::testing::ChildCommand().at(1));
    host.Session()->SendCommand(code, nullptr, 0);
    // The reset ends the process; a served request means it did not.
    Ask(host.Session(), 3);
    return 2;
}
const bool g_resetJob = ce::testing::RegisterChildJob("dm-reset", ResetJob);

TEST(ServerReset, ResetRequestEndsTheLoopAndThePowerCycleEndsTheProcess) {
    struct Case {
        const char* code;
        const char* event;
        std::string journal;
    } cases[] = {
        {"23", "EVENT: call SoftResetDevice", "KernelIoControl 0x0101003C: restart\n"},
        {"24", "EVENT: call HardResetDevice",
         "CleanBoot (COREDLL #615): ok\nKernelIoControl 0x0101003C: restart\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FreshDevice device("100");
        ce::testing::ChildProcess child("dm-reset", {c.code});
        EXPECT_EQ(child.Wait(), ce::kDeviceRestartExitCode);
        EXPECT_EQ(ce::JournalRead(), c.journal);
        std::string log = platform_testing::LogText(device);
        EXPECT_NE(log.find(std::string("\t") + c.event), std::string::npos) << log;
        EXPECT_EQ(log.find("PI:Exit"), std::string::npos) << "the process went down first";
    }
}

TEST(ServerReset, ServerServesOnWhenTheResetDoesNotHappen) {
    FreshDevice device("100");
    platform_testing::LogCapture log;
    // Every request the maker's reset and its fall-back make is refused.
    for (const char* request : {"KernelIoControl.0101003C", "SetSystemPowerState.resetcold",
                                "SetSystemPowerState.reboot", "SetSystemPowerState.00800000"})
        ce::ProfileSet("Reset", request, "50");
    TestHost host(&dm_testing::RunEntryPoints());
    for (int code : {23, 24}) {
        ASSERT_EQ(host.Session()->SendCommand(code, nullptr, 0), 0);
        // The next request is served by the same thread on the same pair.
        EXPECT_EQ(Ask(host.Session(), 3).result, 0) << code;
        EXPECT_EQ(g_bScriptServerRunning.load(), 1);
    }
    EXPECT_EQ(log.Count("PkCmd: script server loop ended, serving again"), 2);
    EXPECT_EQ(log.Count("PkCmd::Script server started"), 1);
    // Each reset ran the maker's reset and its fall-back; the hard one also
    // asked for a clean boot.
    std::string journal = ce::JournalRead();
    EXPECT_EQ(Occurrences(journal, "KernelIoControl 0x0101003C: error 50"), 2) << journal;
    EXPECT_EQ(Occurrences(journal, "CleanBoot (COREDLL #615): ok"), 1) << journal;
}

DWORD ContinueLine(LPCWSTR name) {
    CScriptStateKey key;
    if (key.Open(name) != ERROR_SUCCESS) return 0;
    DWORD v = 0;
    return key.GetDWORD(u"ContinueLine", &v, 0) == ERROR_SUCCESS ? v : 0;
}

bool ScriptKeyExists(LPCWSTR subkey) {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Script");
    std::u16string name(path);
    if (*subkey) name += std::u16string(u"\\") + subkey;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TEST(ScriptState, ContinueLineIsStoredUnderTheScriptsKeyAndCleared) {
    FreshDevice device("100");
    TestHost host(&dm_testing::RunEntryPoints());
    host.m_strScriptPath = u"\\\\Temp\\pkg\\main.cmd";
    host.SetContinueLine(7);
    EXPECT_TRUE(ScriptKeyExists(u"Temp-pkg-main.cmd"));
    EXPECT_EQ(ContinueLine(u"\\Temp\\pkg\\main.cmd"), 7u);
    EXPECT_EQ(ClearScriptState(u"\\Temp\\pkg\\main.cmd"), ERROR_SUCCESS);
    EXPECT_FALSE(ScriptKeyExists(u"Temp-pkg-main.cmd"));
}

TEST(ScriptState, ChangedConfigurationIsExportedFirstAndAnEmptyPathWritesNoKey) {
    FreshDevice device("100");
    ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\IPSM"));
    std::filesystem::create_directories(device.Fs() / "IPSM");
    {
        CReg section;
        WCHAR path[MAX_PATH];
        BuildAgentAppKeyPath(path, u"ZDA\\Info");
        ASSERT_EQ(section.Open(path, KEY_ALL_ACCESS), ERROR_SUCCESS);
        section.SetStringValue(u"Site", u"North");
    }
    TestHost host(&dm_testing::RunEntryPoints());
    host.m_dwChanged = 3;
    host.SetContinueLine(4);
    EXPECT_EQ(host.m_dwChanged, 0u);
    std::string ini = platform_testing::ReadHostFile(device.Fs() / "IPSM" / "zda.ini");
    EXPECT_NE(ini.find("Site=North"), std::string::npos) << ini;
    EXPECT_FALSE(ScriptKeyExists(u"")) << "no script key without a script path";
}

} // namespace
