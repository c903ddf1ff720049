// The program commands run as scripts through the script host, against host
// programs placed in the device's folders.
#include "ce/testing/fresh_device.h"
#include "ce/testing/project_dll.h"
#include "ce/testing/shared_object.h"
#include "platform/app_key.h"
#include "platform/testing/log_capture.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using ce::testing::FreshDevice;
using dm_testing::Answer;
using dm_testing::Ask;
using dm_testing::GetHost;
using dm_testing::Lines;
using dm_testing::Play;
using dm_testing::Request;
using dm_testing::TestHost;

namespace {

class Programs : public ::testing::Test {
  protected:
    Programs() { dm_testing::PlaceResourceLibraries(); }

    // A host program at the device path that records its command line (in
    // <root>/<record>) and ends with the code after its body ran.
    void Program(const std::string& devicePath, const std::string& record, int code,
                 const std::string& body = "") {
        std::string text = "#!/bin/sh\nprintf '%s' \"$TAGSTAGE_COMMAND_LINE\" > "
                           "\"$TAGSTAGE_DEVICE_ROOT/" +
                           record + "\"\n" + body + "\nexit " + std::to_string(code) + "\n";
        dm_testing::PutHost(devicePath, text);
        ::chmod(dm_testing::HostPath(devicePath).c_str(), 0755);
    }
    std::string Recorded(const std::string& record) {
        std::ifstream in(device_.Root() / record, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Ran(const std::string& record) { return std::filesystem::exists(device_.Root() / record); }

    FreshDevice device_{"100"};
};

TEST_F(Programs, StartWaitRetriesWithoutEchoUntilTheExitCodeIsKnown) {
    Program("\\Temp\\inst.exe", "inst", 3, "sleep 0.3");
    Program("\\Temp\\quick.exe", "quick", 5);
    TestHost host(&dm_testing::RunEntryPoints());
    struct Case {
        const char* what;
        const char16_t* script;
        Lines reply;
    } cases[] = {
        {"ends after several polls",
         u"start /wait 1:\\Temp\\inst.exe -s\nif errorlevel 3 set R=three\nif errorlevel 4 set "
         u"R=four",
         {"", "R=three", ""}},
        // The program is gone before the first poll: its own code still comes back.
        {"ends at once",
         u"start /wait 1:\\Temp\\quick.exe\nif errorlevel 5 set Q=five",
         {"", "Q=five"}},
        {"never started",
         u"start /wait 1:\\Temp\\none.exe\nset N=after",
         {"Bad command or file name: 1:\\Temp\\none.exe", "", "N=after"}},
        {"no wait keeps the error level",
         u"set errorlevel=0\nstart 1:\\Temp\\quick.exe\nif errorlevel 1 set W=changed",
         {"errorlevel=0", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Play(host, c.script), c.reply);
    }
    EXPECT_EQ(Recorded("inst"), "-s");
}

TEST_F(Programs, CandidatesAndTheInstallerRule) {
    Program("\\Temp\\tool.exe", "tool", 0);
    Program("\\Temp\\tool.cmd", "toolcmd", 0);
    Program("\\Temp\\setup.cmd", "setup", 0);
    Program("\\Windows\\notepad.exe", "notepad", 0);
    Program("\\Windows\\wceload.exe", "wceload", 0);
    TestHost host(&dm_testing::RunEntryPoints());
    // Waits only so that the programs have written what they received.
    EXPECT_EQ(Play(host, u"cd 1:\\Temp\nstart /wait tool A  \"b c\" $(x)\nsetup.cmd\n"
                         u"start /wait notepad"),
              (Lines{"", "", "Bad command or file name: setup.cmd", "", ""}));
    EXPECT_EQ(Recorded("tool"), "A  \"b c\" $(x)"); // verbatim, never through a shell
    EXPECT_FALSE(Ran("toolcmd"));
    EXPECT_FALSE(Ran("setup"));
    EXPECT_TRUE(Ran("notepad")); // the bare name after <current dir>notepad.exe
    struct Case {
        const char* major;
        const char* seen;
    } cases[] = {
        {"5", "/silent \\temp\\a.cab"},
        {"4", "/noaskdest /silent \\Temp\\A.cab"},
    };
    for (const Case& c : cases) {
        ce::ProfileSet("Device", "OSMajor", c.major);
        EXPECT_EQ(
            Play(host, u"start /wait \\windows\\wceload.exe /noaskdest /silent \\Temp\\A.cab"),
            Lines{""});
        EXPECT_EQ(Recorded("wceload"), c.seen) << c.major;
    }
}

TEST_F(Programs, PollOfAnIdNeverStartedFails) {
    TestHost host(&dm_testing::RunEntryPoints());
    Answer a = Ask(host.Session(), 73, Request().U(1));
    EXPECT_NE(a.status, 0u);
    EXPECT_EQ(a.payload, std::string(5, '\0'));
}

// The last document the project's "AygShell.dll" journaled, alone in a file.
std::filesystem::path LastDocument(const FreshDevice& device) {
    const std::string mark = "aygshell DMProcessConfigXML flags=1\n";
    std::string journal = ce::JournalRead();
    size_t at = journal.rfind(mark);
    std::string document;
    if (at != std::string::npos) {
        size_t start = at + mark.size();
        document = journal.substr(start, journal.find('\n', start) - start);
    }
    std::filesystem::path file = device.Root() / "document.xml";
    std::ofstream(file, std::ios::binary) << document << "\n";
    return file;
}

// The application named by the document, through Python's XML parser.
std::string ParsedApplication(const std::filesystem::path& file) {
    std::string cmd = TAGSTAGE_TEST_PYTHON
                      " -c 'import sys, xml.dom.minidom as m\n"
                      "d = m.parseString(open(sys.argv[1]).read().splitlines()[-1])\n"
                      "c = d.getElementsByTagName(\"characteristic\")\n"
                      "sys.stdout.write(c[1].getAttribute(\"type\") + \"|\" + str(len(c)))' '" +
                      file.string() + "' > '" + file.string() + ".out'";
    if (std::system(cmd.c_str()) != 0) return "unparsable";
    std::ifstream in(file.string() + ".out");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Programs, UninstallThroughProvisioningOrTheUnloader) {
    ce::testing::InstallProjectDll(device_, "AygShell.dll");
    Program("\\Windows\\unload.exe", "unload", 4, "sleep 0.2");
    TestHost host(&dm_testing::RunEntryPoints());
    platform_testing::LogCapture log;
    EXPECT_EQ(Play(host, u"uninstall\nuninstall /w \"My App\""),
              (Lines{"Usage: uninstall [/w] <App Name>"}));
    EXPECT_EQ(ParsedApplication(LastDocument(device_)), "My App|2");
    EXPECT_TRUE(log.Has("Cmd::Uninstall My App: 0 0"));
    const char16_t hostile[] = u"A\"/><characteristic type=\"Evil\"/><x a='&<>";
    Answer a = Ask(host.Session(), 140, Request().S(hostile));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(ParsedApplication(LastDocument(device_)), ce::Utf16ToUtf8(hostile) + "|2");

    ce::ProfileSet("Device", "OSMajor", "4");
    EXPECT_EQ(Play(host, u"uninstall /w \"Old App\"\nif errorlevel 4 set U=four"),
              (Lines{"U=four"}));
    EXPECT_EQ(Recorded("unload"), "Old App");
    EXPECT_EQ(Play(host, u"uninstall Old"), Lines{});
    std::filesystem::remove(device_.Fs() / "Windows" / "unload.exe");
    EXPECT_EQ(Play(host, u"uninstall Gone"), (Lines{"Error (00000002) uninstalling Gone"}));
}

TEST_F(Programs, ShellExecuteThroughAnAssociation) {
    Program("\\Windows\\viewer.exe", "viewer", 0,
            "sleep 0.2; touch \"$TAGSTAGE_DEVICE_ROOT/done\"");
    dm_testing::PutHost("\\Temp\\notes.txt", "x");
    ce::ProfileSet("ShellExecute", ".txt", "\\Windows\\viewer.exe");
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Play(host, u"shellexecute 1:\\Temp\\notes.txt -open -w3000"),
              (Lines{"\tShellExecute succeeded\r\n"}));
    EXPECT_TRUE(Ran("done")); // waited for
    EXPECT_EQ(Recorded("viewer"), "\\Temp\\notes.txt");
    EXPECT_EQ(Play(host, u"shellexecute 1:\\Temp\\notes.txt -\nshellexecute 1:\\Temp\\notes.txt "
                         u"-print\nshellexecute 1:\\Temp\\none.txt -open\nshellexecute "
                         u"x.txt\nshellexecute x.txt -open -q5\nshellexecute x.txt -open -w5s"),
              (Lines{"\tShellExecute succeeded\r\n", "\tShellExecute failed with error 1155\r\n",
                     "\tShellExecute failed with error 2\r\n",
                     "Usage: ShellExecute <FileName> <-verb> [-wseconds]",
                     "Usage: ShellExecute <FileName> <-verb> [-wseconds]",
                     "Usage: ShellExecute <FileName> <-verb> [-wseconds]"}));
    EXPECT_NE(ce::JournalRead().find("ShellExecuteEx verb=\"print\" file=\"\\Temp\\notes.txt\" "
                                     "show=1"),
              std::string::npos);
}

TEST_F(Programs, TextsAndMouseEventsAreSentAndNeverAnswered) {
    RegWriteAppString(u"Log", u"1");
    // A program reads the flag when it starts, before any script runs: the
    // entry point reads it again only after it has started the script
    // thread, which may by then have run every line.
    BOOL debugBefore = g_bLogDebug;
    ReadLogFlag();
    platform_testing::LogCapture log;
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Play(host, u"showtext\nshowtext persistent\nshowtext persistent Wait\\r\\nplease\n"
                         u"mouseevent 2 100 200\nmouseevent x\nset A=1"),
              (Lines{"Usage: showtext [persistent] text\r\n",
                     "Usage: showtext [persistent] text\r\n", "A=1"}));
    EXPECT_TRUE(log.Has("DEBUG: Mouse event: (100, 200)")) << platform_testing::AllLogged();
    EXPECT_TRUE(log.Has("DEBUG: Mouse event: (0, 0)")); // a malformed number sends 0
    g_bLogDebug = debugBefore;
}

TEST_F(Programs, LibraryFunctionsAreCalledWithoutReply) {
    ASSERT_TRUE(ce::testing::BuildSharedObject(
        device_.Fs() / "Windows" / "Hook.dll",
        "#include <stdio.h>\n#include <stdlib.h>\n"
        "void Touch(void) { char p[4096]; snprintf(p, sizeof p, \"%s/touched\", "
        "getenv(\"TAGSTAGE_DEVICE_ROOT\")); fclose(fopen(p, \"w\")); }\n"));
    TestHost host(&dm_testing::RunEntryPoints());
    CPCLocalSession* s = host.Session();
    for (const char16_t* text : {u"Hook.dll", u":Touch", u"Hook.dll:Missing", u"None.dll:Touch"}) {
        Request r;
        r.S(text);
        ASSERT_EQ(s->SendCommand(77, r.mb().Data(), r.mb().Length()), 0);
    }
    // The next answer is the no-operation's own: nothing came for 77.
    EXPECT_EQ(Ask(s, 3).status, 0u);
    EXPECT_FALSE(Ran("touched"));
    Request touch;
    touch.S(u"Hook.dll:Touch");
    ASSERT_EQ(s->SendCommand(77, touch.mb().Data(), touch.mb().Length()), 0);
    EXPECT_EQ(Ask(s, 3).payload, "");
    EXPECT_TRUE(Ran("touched"));
}

TEST_F(Programs, MessageBoxWithoutCountDownAnswersTheButtonsLowByte) {
    ce::ProfileSet("MessageBox", "Sure?", "IDNO");
    TestHost host(&dm_testing::RunEntryPoints());
    Answer a = Ask(host.Session(), 129, Request().S(u"Sure?").U(0xFFFFFFFF).B(2).B(2));
    EXPECT_EQ(a.payload, std::string(1, char(IDNO)));
    std::string journal = ce::JournalRead();
    EXPECT_NE(journal.find("MessageBox \"Confirmation\" \"Sure?\" flags=0x00050124 answer=IDNO"),
              std::string::npos)
        << journal;
}

} // namespace
