// Scripts run through the script host on a fresh device, each with the exact
// entries of its reply buffer.
#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "platform/testing/device_log.h"
#include "platform/testing/log_capture.h"
#include "platform/testing/log_layout.h"
#include "script/interpreter/cmd_env.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::TestHost;

namespace {

TEST(ScriptRun, ScriptsAndTheirReplies) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    struct Case {
        const char* what;
        const char16_t* script;
        Lines reply;
    } cases[] = {
        {"error levels",
         u"set errorlevel=2\nif errorlevel 2 set R=ge2\nif not errorlevel 3 set S=lt3\n"
         u"if errorlevel 3 set T=no",
         {"errorlevel=2", "R=ge2", "S=lt3", ""}},
        {"goto forward and back",
         u"set N=0\n:Top\nset N++\nif %N%==1 goto top\nif %N%==2 goto END now\nset X=skipped\n:end "
         u"now\n"
         u"set N",
         {"N=0", "N=1", "N=2", "", "N=2"}},
        {"missing label", u"goto nowhere\nset Y=after", {"Label not found: nowhere"}},
        {"set forms",
         u"set A=1\nset A++\nset A--\nset A--\nset B=x\nset B++\nset C=\nset C\nset a=low\nset\n",
         {"A=1", "A=2", "A=1", "A=0", "B=x",
          "Environment variable B is not numeric, cannot be incremented", "",
          "Environment variable C not defined", "a=low", "A=0", "B=x", "a=low"}},
        {"indirection and undefined references",
         u"set P=Q\nset %P%=v\nset Q\nset R=%Undefined%\nset S=%%P%%",
         {"P=Q", "Q=v", "Q=v", "R=%Undefined%", "S=%%P%%"}},
        {"ipoctet and substring",
         u"set I=ipoctet 10.1.2.3 4\nset J=ipoctet 10.1.2 1\nset K=substring hello 2 3\n"
         u"set L=substring hello 9",
         {"I=3", "Bad IP address format.\r\n", "J=ipoctet 10.1.2 1", "K=ell",
          "Index out of bounds error.\r\n", "L=substring hello 9"}},
        {"exit goes on", u"set E=1\nexit\nset E=2", {"E=1", "E=2"}},
        {"abortpkg ends the script after its text",
         u"set F=1\nabortpkg\nset F=2",
         {"F=1", "<abortpkg>"}},
        {"finishpkg", u"finishpkg\nset G=1", {"<finishpkg>"}},
        {"if syntax",
         u"if errorlevel 1\nif x== echo\nif ==",
         {"The syntax of the command is incorrect.", "The syntax of the command is incorrect.",
          "The syntax of the command is incorrect."}},
        {"not supported and bad numbers",
         u"type x\nverify on\nsleep\n",
         {"This command is not supported.", "This command is not supported.", "Invalid number."}},
        {"program start", u"nosuch.exe -a", {"Bad command or file name: nosuch.exe -a", ""}},
        {"own commands",
         u"cls\nkill x\nps\nrem x\n; x\nhelp\n?\nlog x\nalert x\npause\n"
         u"installpackage\n2:\ncd\n%E% x",
         {"This command works only in a script file.", "Extracting the package files failed.", "",
          "", "Bad command or file name: %E% x", ""}},
        {"echo off and @", u"@echo off\necho hello\necho on\necho", {"hello", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_CmdEnv.Clear();
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_EQ(Play(host, c.script), c.reply);
    }
    g_CmdEnv.Clear();
}

TEST(ScriptRun, KeyCodesAndSleepsOnTheScaledClock) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    g_CmdEnv.Clear();
    TestHost host(&dm_testing::RunEntryPoints());
    DWORD before = GetTickCount();
    EXPECT_EQ(Play(host, u"sleep 2\nsleepex 0x1F4\nsendkey 65\nsendkeyctrledalted 5\nset D=done"),
              Lines{"D=done"});
    EXPECT_GE(GetTickCount() - before, 2500u);
    g_CmdEnv.Clear();
}

TEST(ScriptRun, DebugLogShowsBothPreProcessorLinesWithThePasswordMasked) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    platform_testing::LogCapture log;
    ASSERT_TRUE(RegWriteAppString(u"Log", u"1"));
    g_bLogDebug = TRUE;
    TestHost host(&dm_testing::RunEntryPoints());
    MB reply;
    EXPECT_TRUE(host.RunScript(nullptr, u"rem certimport a.pfx -pwd Secret1", FALSE, nullptr));
    g_bLogDebug = FALSE;
    EXPECT_EQ(log.Count("DEBUG: Before Pre-Processor: rem certimport a.pfx -pwd ********"), 1)
        << platform_testing::AllLogged();
    EXPECT_EQ(log.Count("DEBUG: After Pre-Processor: rem certimport a.pfx -pwd ********"), 1);
    EXPECT_EQ(log.Count("Secret1"), 0);
}

TEST(ScriptRun, WithoutAReplyBufferTextGoesToTheLog) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    platform_testing::LogCapture log;
    g_CmdEnv.Clear();
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_TRUE(host.RunScript(nullptr, u"set V=100%", FALSE, nullptr));
    EXPECT_TRUE(platform_testing::Logged("EVENT: V=100%")) << platform_testing::AllLogged();
    g_CmdEnv.Clear();
}

TEST(ScriptRun, TheLogFileHoldsThePreProcessorLinesAndTheDrainedTexts) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    g_CmdEnv.Clear();
    ASSERT_TRUE(RegWriteAppString(u"Log", u"1"));
    g_bLogDebug = TRUE;
    {
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_TRUE(host.RunScript(nullptr, u"set W=1\necho two words", FALSE, nullptr));
    }
    g_bLogDebug = FALSE;
    std::vector<std::string> wanted = {
        "DEBUG: Before Pre-Processor: set W=1",
        "DEBUG: After Pre-Processor: set W=1",
        "EVENT: W=1",
        "DEBUG: Before Pre-Processor: echo two words",
        "DEBUG: After Pre-Processor: echo two words",
        "EVENT: two words",
    };
    std::vector<std::string> seen;
    for (const std::string& line : platform_testing::LogLines(device)) {
        platform_testing::log_layout::Parsed p;
        ASSERT_TRUE(platform_testing::log_layout::Parse(line, &p)) << line;
        std::string text = p.level + ": " + p.message;
        if (text.find("Pre-Processor") != std::string::npos || text == "EVENT: W=1" ||
            text == "EVENT: two words")
            seen.push_back(text);
    }
    EXPECT_EQ(seen, wanted);
    g_CmdEnv.Clear();
}

} // namespace
